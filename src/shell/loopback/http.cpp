// The loopback host's plain HTTP: the embedded page's files, GET and HEAD
// only, the HTML with the preview's backdrop.
#include "shell/loopback/connection.h"
#include "shell/loopback/host.h"

namespace tidora::shell::loopback
{
// Answers one request whose head serve() has already parsed and checked. keep_alive is purely an
// output: serve() reads another request from this connection only when it comes back true.
void LoopbackHost::serve_http(Connection& connection, const ws::HttpRequest& request, bool& keep_alive)
{
    auto connection_header = request.header("Connection");
    // Without a matching Connection header the version decides: HTTP/1.1 stays open and HTTP/1.0
    // closes.
    keep_alive = request.version == "HTTP/1.1" ? !(connection_header && *connection_header == "close")
                                               : connection_header && *connection_header == "keep-alive";
    bool head = request.method == "HEAD";
    // A body would have to be read past; the page sends none.
    auto content_length = request.header("Content-Length");
    bool has_body = (content_length && *content_length != "0") || request.header("Transfer-Encoding");
    if ((request.method != "GET" && !head) || has_body)
    {
        // The unread body bytes would otherwise be parsed as the head of the next request, so the
        // connection has to end here.
        keep_alive = false;
        const std::pair<std::string_view, std::string> headers[] = {
            {"Allow", "GET, HEAD"}, {"Content-Length", "0"}, {"Connection", "close"}};
        connection.send_all(ws::response_head(405, "Method Not Allowed", headers));
        return;
    }
    std::optional<ServedAsset> asset;
    if (assets_)
        asset = serve_asset(*assets_, ws::target_path(request.target));
    std::string body = "not found";
    std::string_view type = "text/plain";
    int status = 404;
    if (asset)
    {
        status = 200;
        std::string_view file(reinterpret_cast<const char*>(asset->body.data()), asset->body.size());
        type = asset->content_type;
        if (type == "text/html")
        {
            std::optional<std::uint32_t> tint;
            {
                // The lock covers just the copy of the tint; the HTML is built after it is
                // released.
                std::lock_guard lock(connections_mutex_);
                tint = backdrop_;
            }
            body = with_backdrop(file, tint);
        }
        else
            body = file;
    }
    // Content-Length is taken from the finished body, after the backdrop has gone in. HEAD
    // therefore reports the same length as GET, although the body is left off below.
    const std::pair<std::string_view, std::string> headers[] = {
        {"Content-Type", std::string(type)},
        {"Content-Length", std::to_string(body.size())},
        {"Cache-Control", "no-store"},
        {"Connection", keep_alive ? "keep-alive" : "close"},
    };
    std::string response = ws::response_head(status, status == 200 ? "OK" : "Not Found", headers);
    if (!head)
        response.append(body);
    if (!connection.send_all(response))
        keep_alive = false;
}
} // namespace tidora::shell::loopback
