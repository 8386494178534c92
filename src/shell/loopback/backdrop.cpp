// The preview's backdrop: what the browser shows behind the transparent page
// where Windows would show the desktop through the acrylic window, and the
// tint pushed to the page's backdrop sockets when the window's changes.
#include <cstdio>

#include "shell/loopback/connection.h"
#include "shell/loopback/host.h"

namespace tidora::shell::loopback
{
namespace
{
// Behind the page: a desktop, and over it the window's acrylic tint, which
// the page's own layer then darkens as it does on Windows. The page's
// background is transparent, so these show through it.
constexpr std::string_view BACKDROP_HEAD = R"(<style id="tidora-preview-backdrop">
:root {
  background:
    linear-gradient(var(--tidora-preview-tint), var(--tidora-preview-tint)),
    radial-gradient(90% 60% at 78% 100%, #3f7fe0 0%, transparent 70%),
    radial-gradient(70% 55% at 10% 8%, #1f4c8f 0%, transparent 70%),
    linear-gradient(165deg, #0b1830 0%, #14386a 55%, #245f9e 100%);
  background-attachment: fixed;
}
</style>
<script>
(() => {
  const socket = new WebSocket(`ws://${location.host}/ipc?backdrop`);
  socket.addEventListener('message', (event) => {
    try {
      const message = JSON.parse(event.data);
      if (message.event === 'tidora://preview-backdrop')
        document.documentElement.style.setProperty('--tidora-preview-tint', message.payload);
    } catch {}
  });
})();
</script>
)";
} // namespace

// The accent policy's gradient colour (alpha, blue, green, red from the top
// byte down) as a CSS colour.
std::string tint_css(std::uint32_t gradient_color)
{
    char text[48];
    std::snprintf(text, sizeof text, "rgba(%u, %u, %u, %.4f)", gradient_color & 0xFF, (gradient_color >> 8) & 0xFF,
                  (gradient_color >> 16) & 0xFF, static_cast<double>(gradient_color >> 24) / 255.0);
    return text;
}

// The page with the backdrop at the end of its head, its tint as last set.
std::string with_backdrop(std::string_view html, std::optional<std::uint32_t> gradient_color)
{
    std::string head = "<style>:root { --tidora-preview-tint: ";
    head += gradient_color ? tint_css(*gradient_color) : "transparent";
    head += "; }</style>\n";
    head += BACKDROP_HEAD;
    std::size_t at = std::string_view::npos;
    for (std::size_t i = 0; i + 7 <= html.size() && at == std::string_view::npos; ++i)
        if (html[i] == '<' && (html.substr(i, 7) == "</head>" || html.substr(i, 7) == "</HEAD>"))
            at = i;
    if (at == std::string_view::npos)
        at = 0;
    std::string page(html.substr(0, at));
    page += head;
    page.append(html.substr(at));
    return page;
}

void LoopbackHost::acrylic_background_changed(std::uint32_t gradient_color)
{
    std::string message = event_message(BACKDROP_EVENT, json_text(tint_css(gradient_color)));
    std::lock_guard lock(connections_mutex_);
    backdrop_ = gradient_color;
    for (const auto& connection : connections_)
        if (connection->backdrop())
            connection->send_text(message);
}
} // namespace tidora::shell::loopback
