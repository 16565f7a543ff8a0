/*
 * Takes each transport request through the gate, then to a handler, then through compression and
 * the gate's response headers. The gate's first step yields either a finished answer or a dispatch
 * naming the route, and the dispatch selects a WebSocket handler, a table handler, a built-in
 * answer or the web UI. State shared by all requests sits in one Impl, which the closures given to
 * the transport also hold. Until set_port installs a gate, requests get 503.
 */
#include "server/http/http_app.hpp"

#include <atomic>
#include <exception>
#include <string>

#include "common/log.hpp"
#include "server/http/compression.hpp"
#include "server/http/health.hpp"
#include "server/http/json_body.hpp"
#include "server/http/middleware/host_check.hpp"
#include "server/http/request_gate.hpp"
#include "server/http/spa.hpp"
#include "server/http/trace.hpp"

namespace vexo::server {

namespace {

constexpr std::string_view kAppNotImplemented = "not implemented";
constexpr std::string_view kBodyTooLarge = "request body too large";

// Takes the answer by value so that its header strings and body can be moved out instead of
// copied. An empty content type produces no Content-Type header at all.
net::ServerResponse app_to_response(middleware::Answer answer) {
  net::ServerResponse response;
  response.status = answer.status;
  if (!answer.content_type.empty()) response.headers.push_back({"Content-Type", answer.content_type});
  for (auto& header : answer.headers) response.headers.push_back({std::move(header.name), std::move(header.value)});
  response.body = std::move(answer.body);
  return response;
}

// The first value of a request header, pointing into the request (names without regard to ASCII case).
std::optional<std::string_view> app_header(const net::ServerRequest& request, std::string_view name) {
  for (const auto& header : request.headers) {
    if (middleware::header_name_equals(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

// Needed beside app_header, which stops at the first match: the gate has to be told when a request
// carries more than one Host header.
std::size_t app_header_count(const net::ServerRequest& request, std::string_view name) {
  std::size_t count = 0;
  for (const auto& header : request.headers) count += middleware::header_name_equals(header.name, name) ? 1 : 0;
  return count;
}

// The name the request was sent to, as the Host check passed it: an absolute-form target's authority stands in
// for the Host header.
std::string_view app_checked_host(const net::ServerRequest& request) {
  if (const auto absolute = middleware::parse_absolute_form(request.target)) return absolute->authority;
  return app_header(request, "host").value_or("");
}

// The outer routes the pipeline answers itself; any other without a handler in the table answers 501.
middleware::Answer app_outer(const OuterRoute& route) {
  if (route.handler == "server::health") return health();
  if (route.handler == "server::server_json") return server_json();
  return middleware::json_error(kNotImplementedStatus, kAppNotImplemented);
}

middleware::Answer app_api(const ApiMatch& match, const Dispatch& dispatch, const net::ServerRequest& request,
                           const AppState& state, const ApiHandlers* handlers) {
  // Without a table the iterator is only a placeholder; the null test below comes first, so it is
  // never compared or dereferenced.
  const auto found = handlers != nullptr ? handlers->find(match.route->handler) : ApiHandlers::const_iterator();
  if (handlers == nullptr || found == handlers->end()) {
    return middleware::json_error(kNotImplementedStatus, kAppNotImplemented);
  }
  const auto content_type = app_header(request, "content-type");
  // A body of the wrong shape never reaches the handler: refused with the extraction's own answer.
  if (match.route->body != nullptr) {
    if (auto refused = refuse_json_body(*match.route->body, content_type, request.body)) return std::move(*refused);
  }
  // The header lookup captures the request by reference, so a handler must not keep it beyond the
  // call.
  const ApiCall call{state,
                     match.params,
                     request.query,
                     content_type,
                     request.body,
                     dispatch.claims,
                     [&request](std::string_view name) { return app_header(request, name); }};
  return found->second(call);
}

middleware::Answer app_dispatch(const Dispatch& dispatch, const net::ServerRequest& request, const AppState& state,
                                const ApiHandlers* handlers) {
  if (const auto* outer = std::get_if<OuterMatch>(&dispatch.route)) {
    const auto found = handlers != nullptr ? handlers->find(outer->route->handler) : ApiHandlers::const_iterator();
    // A table entry takes precedence over the built-in answers, which serve only when the table is
    // missing or does not name the route.
    if (handlers == nullptr || found == handlers->end()) return app_outer(*outer->route);
    const std::vector<PathParam> no_params;
    const ApiCall call{state,
                       no_params,
                       request.query,
                       app_header(request, "content-type"),
                       request.body,
                       dispatch.claims,
                       [&request](std::string_view name) { return app_header(request, name); }};
    return found->second(call);
  }
  if (std::holds_alternative<Fallback>(dispatch.route)) {
    return spa::serve_spa(middleware::routed_target(request.target), app_checked_host(request));
  }
  if (const auto* api = std::get_if<ApiMatch>(&dispatch.route)) {
    return app_api(*api, dispatch, request, state, handlers);
  }
  return middleware::json_error(kNotImplementedStatus, kAppNotImplemented);
}

// The WebSocket handler registered for the dispatched route, if any.
const WsHandler* app_ws_handler(const Dispatch& dispatch, const WsHandlers* handlers) {
  // The route holds one alternative at a time, so at most one of the two tests below sets the
  // name; a fallback leaves it empty and yields no handler. The returned pointer refers into the
  // table, which Impl keeps alive during the request.
  if (handlers == nullptr) return nullptr;
  std::string_view name;
  if (const auto* outer = std::get_if<OuterMatch>(&dispatch.route)) name = outer->route->handler;
  if (const auto* api = std::get_if<ApiMatch>(&dispatch.route)) name = api->route->handler;
  if (name.empty()) return nullptr;
  const auto found = handlers->find(name);
  return found == handlers->end() ? nullptr : &found->second;
}

}  // namespace

// Held through a shared pointer so that the transport's closures can outlive the HttpApp. The
// constructor fills in everything except the gate, which is the one member replaced later while
// requests may be running.
struct HttpApp::Impl {
  std::shared_ptr<const AppState> state;
  std::shared_ptr<const ApiHandlers> api_handlers;
  std::shared_ptr<const WsHandlers> ws_handlers;
  std::string token_secret;
  bool development_origins = false;
  // Null until the first set_port; after that each request loads its own shared reference.
  std::atomic<std::shared_ptr<const RequestGate>> gate;
};

HttpApp::HttpApp(std::shared_ptr<const AppState> state, std::string token_secret, bool development_origins,
                 std::shared_ptr<const ApiHandlers> api_handlers, std::shared_ptr<const WsHandlers> ws_handlers)
    : impl_(std::make_shared<Impl>()) {
  impl_->state = std::move(state);
  impl_->api_handlers = std::move(api_handlers);
  impl_->ws_handlers = std::move(ws_handlers);
  impl_->token_secret = std::move(token_secret);
  impl_->development_origins = development_origins;
}

HttpApp::~HttpApp() = default;

void HttpApp::set_port(std::uint16_t port) {
  GateSettings settings{impl_->token_secret, port, impl_->development_origins};
  // The gate is built completely before the atomic store, so a concurrent request sees either the
  // old one or the finished new one. Requests that already loaded the old gate keep it alive until
  // they end.
  impl_->gate.store(std::make_shared<const RequestGate>(std::move(settings)));
}

net::HandlerResult HttpApp::handle(const net::ServerRequest& request) const { return run(*impl_, request); }

net::HandlerResult HttpApp::run(const Impl& impl, const net::ServerRequest& request) {
  const RequestTrace trace(request.method, request.target);
  // Loaded once per request, so that the checks before the handler and the headers after it come
  // from the same gate even if set_port runs in between.
  const auto gate = impl.gate.load();
  // A request whose head came in before the routes were installed had its body dropped; handing the route an
  // empty body would answer as if the client had sent none.
  if (!gate || (request.body_discarded && gate->reads_body(request.method, request.target))) {
    trace.finish(503);
    return app_to_response(middleware::json_error(503, "server starting"));
  }
  const RequestHead head{request.method, request.target,
                         [&request](std::string_view name) { return app_header(request, name); }, std::nullopt,
                         app_header_count(request, "host") > 1};
  Decision decision = gate->before(head);
  const auto accept_encoding = app_header(request, "accept-encoding");
  // An early answer skips the handler and gate->after; it is only compressed, traced and sent.
  if (auto* early = std::get_if<middleware::Answer>(&decision)) {
    compress_answer(*early, accept_encoding);
    trace.finish(early->status);
    return app_to_response(std::move(*early));
  }
  const auto& dispatch = std::get<Dispatch>(decision);
  const WsHandler* ws_handler = app_ws_handler(dispatch, impl.ws_handlers.get());
  middleware::Answer answer;
  try {
    // Tested after the gate, so a request the gate refuses gets that refusal rather than 413. The
    // 413 itself still passes through gate->after below and receives the same response headers as
    // a handler's answer.
    if (request.body_too_large) {
      answer = middleware::Answer{413, "text/plain; charset=utf-8", {}, std::string(kBodyTooLarge)};
    } else if (ws_handler != nullptr) {
      WsResult result = (*ws_handler)(WsCall{impl.state, request, dispatch.claims, impl.token_secret});
      if (auto* upgrade = std::get_if<net::WsUpgrade>(&result)) {
        // A successful upgrade returns from here and misses the common tail, so the gate's headers
        // are collected in an empty list and appended to those the handler set.
        middleware::HeaderList headers;
        gate->after(head, dispatch, headers);
        for (auto& header : headers) upgrade->headers.push_back({std::move(header.name), std::move(header.value)});
        trace.finish(101);
        return std::move(*upgrade);
      }
      answer = std::get<middleware::Answer>(std::move(result));
    } else {
      answer = app_dispatch(dispatch, request, *impl.state, impl.api_handlers.get());
    }
  } catch (const std::exception& error) {
    // The exception text goes to the log only; the client gets a fixed message, and the 500
    // continues through the common tail.
    VLOG_ERROR("vexo_server", "handler error", {{"error", error.what()}});
    answer = middleware::json_error(500, "internal error");
  }
  // The WebSocket upgrades are never compressed.
  const auto* outer = std::get_if<OuterMatch>(&dispatch.route);
  // Two tests are needed: the route flag covers an outer WebSocket route with no handler, which
  // answers 501, and the handler test covers API routes and handlers that returned an ordinary
  // answer instead of upgrading. Compression comes before gate->after, so the gate edits the
  // headers of the answer in its final encoding.
  if (!(outer && outer->route->websocket) && ws_handler == nullptr) compress_answer(answer, accept_encoding);
  gate->after(head, dispatch, answer.headers);
  trace.finish(answer.status);
  return app_to_response(std::move(answer));
}

net::BodyPolicy HttpApp::body_policy() const {
  return [impl = impl_](const net::ServerRequest& head) {
    // With no gate yet the body is discarded. If set_port runs between this decision and run(),
    // the request finds a gate but has lost its body, which is the case run() answers with 503 for
    // routes that read one.
    const auto gate = impl->gate.load();
    return gate && gate->reads_body(head.method, head.target) ? net::BodyUse::Read : net::BodyUse::Discard;
  };
}

net::Handler HttpApp::handler() const {
  // Copies the shared pointer rather than capturing this, which keeps Impl alive for as long as
  // the transport holds the closure.
  return [impl = impl_](const net::ServerRequest& request) { return run(*impl, request); };
}

}  // namespace vexo::server
