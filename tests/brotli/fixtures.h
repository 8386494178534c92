// Files compiled into the test: the plain inputs under data/ and the streams
// Debian's brotli tool made of them ("<input>.q<quality>w<window>.br").
#pragma once

#include <cstddef>

struct Fixture
{
    const char* name;
    const unsigned char* data;
    size_t size;
};
extern const Fixture FIXTURES[];
extern const size_t FIXTURE_COUNT;
