#include "lib/lib.h"

namespace tidora::lib
{
// Window "main" exists, hidden, when this runs; it stays hidden until the
// page or a second start shows it.
Status setup_app(shell::AppHandle&, const SetupValues&)
{
    return success();
}
} // namespace tidora::lib
