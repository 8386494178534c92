/*
 * The console entry point; run_preview never returns, so no exit code follows.
 */
#include "preview/preview.h"

int wmain(int argc, wchar_t** argv)
{
    tidora::preview::run_preview(argc, argv);
}
