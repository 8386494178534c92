// tidora-preview.exe with the end-to-end test page in place of the product's.
#include "preview/preview.h"

namespace tidora::e2e
{
shell::EmbeddedAssetTable test_page_assets();
}

int wmain(int argc, wchar_t** argv)
{
    tidora::preview::run_preview(argc, argv, tidora::e2e::test_page_assets);
}
