#include "node_api/http_client.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace tps {
namespace {

constexpr long MAX_REDIRECTS = 10;
constexpr std::chrono::seconds IDLE_CONNECTION_LIFETIME{90};
// An answer's body is never read, but a small one is swallowed so that its connection can
// serve the next request. A bigger or slower one costs its connection instead: the outcome
// is already fixed at the head, so nothing waits for the rest.
constexpr curl_off_t DRAIN_LIMIT_BYTES = curl_off_t{64} * 1024;
constexpr std::chrono::milliseconds DRAIN_DEADLINE{200};
constexpr long RECEIVE_BUFFER_BYTES = 1024;  // the smallest libcurl takes

using TlsContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

struct Transfer;

}  // namespace

struct HttpClient {
    std::shared_ptr<Runtime> runtime;
    HttpClientSettings settings{};
    ProxyEnvironment proxy_environment;
    TlsContext tls_context{nullptr, &SSL_CTX_free};
    curl_slist* headers = nullptr;
    std::atomic<std::uint64_t> connections_opened{0};

    // Loop thread only.
    std::vector<CURL*> idle_handles;  // easy handles are configured once and reused
    std::string proxy_origin;         // the origin whose proxy choice is cached below
    std::string proxy_choice;         // "" for a direct connection

    HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient() {
        for (CURL* easy : idle_handles) {
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headers);
    }
};

namespace {

struct Transfer : Runtime::TransferSink {
    std::shared_ptr<HttpClient> client;
    std::shared_ptr<Transfer> keep_alive;  // set while the loop drives the transfer
    CURL* easy = nullptr;
    std::string url;
    std::string body;  // sent from here as it is: libcurl does not copy it
    HttpCompletion done;
    bool delivered = false;

    // The answer as libcurl parses it.
    bool location_seen = false;     // the current answer block carries a Location
    bool request_sent = false;      // the request has gone out once
    bool redirect_pending = false;  // libcurl is about to follow a redirect
    bool head_seen = false;         // the final answer's head is complete
    HttpHead head;
    curl_off_t drained = 0;
    char error_text[CURL_ERROR_SIZE] = {};
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool has_value(std::string_view header_value) {
    return header_value.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

void deliver(Transfer& transfer, Result<HttpHead> outcome) {
    if (transfer.delivered) {
        return;
    }
    transfer.delivered = true;
    auto done = std::move(transfer.done);
    done(std::move(outcome));
}

Error transport_error(const Transfer& transfer, CURLcode code) {
    std::string cause = transfer.error_text[0] != '\0' ? std::string(transfer.error_text)
                                                       : std::string(curl_easy_strerror(code));
    return Error{"error sending request for url (" + transfer.url + ")", {std::move(cause)}};
}

// Hands the easy handle back to the pool and lets the transfer go.
void finish(Transfer& transfer) {
    long connects = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_NUM_CONNECTS, &connects);
    transfer.client->connections_opened.fetch_add(static_cast<std::uint64_t>(connects),
                                                  std::memory_order_relaxed);
    transfer.client->idle_handles.push_back(transfer.easy);
    transfer.easy = nullptr;
    transfer.keep_alive.reset();
}

void on_transfer_done(Runtime::TransferSink* sink, CURLcode code) {
    auto& transfer = *static_cast<Transfer*>(sink);
    const auto guard = transfer.keep_alive;
    std::optional<Result<HttpHead>> outcome;
    if (!transfer.delivered) {
        if (transfer.head_seen) {
            // Whatever happened to the body after the head does not change the verdict.
            outcome = transfer.head;
        } else if (code == CURLE_OK) {
            // The server ended the connection right after its headers, without the blank
            // line: libcurl accepts the answer, so does the client, timed at its end.
            long status = 0;
            curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
            outcome = HttpHead{status, MonotonicClock::now()};
        } else {
            outcome = transport_error(transfer, code);
        }
    }
    finish(transfer);
    if (outcome) {
        deliver(transfer, std::move(*outcome));
    }
}

void on_drain_deadline(const std::weak_ptr<Transfer>& weak) {
    const auto transfer = weak.lock();
    if (!transfer || transfer->easy == nullptr) {
        return;
    }
    transfer->client->runtime->cancel_transfer(transfer->easy);
    finish(*transfer);
}

void on_head_complete(const std::weak_ptr<Transfer>& weak) {
    const auto transfer = weak.lock();
    if (!transfer || transfer->delivered) {
        return;
    }
    const auto runtime = transfer->client->runtime;
    deliver(*transfer, transfer->head);
    if (transfer->easy != nullptr) {
        runtime->call_at(MonotonicClock::now() + DRAIN_DEADLINE,
                         [weak] { on_drain_deadline(weak); });
    }
}

size_t on_header(char* buffer, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    const std::string_view line(buffer, length);
    if (transfer.head_seen) {
        return length;  // trailers
    }
    if (starts_with_ignoring_case(line, "HTTP/")) {
        transfer.location_seen = false;
        return length;
    }
    if (starts_with_ignoring_case(line, "location:")) {
        transfer.location_seen = has_value(line.substr(9));
        return length;
    }
    if (line != "\r\n" && line != "\n") {
        return length;
    }
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) {
        return length;  // an interim 1xx answer, or a proxy's tunnel reply
    }
    if (status < 400 && status >= 300 && transfer.location_seen) {
        long redirects = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_COUNT, &redirects);
        // libcurl follows it, or fails the transfer when the chain is too long.
        transfer.redirect_pending = redirects < MAX_REDIRECTS;
        return length;
    }
    transfer.head_seen = true;
    transfer.head = HttpHead{status, MonotonicClock::now()};
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > DRAIN_LIMIT_BYTES) {
        return 0;  // ends the transfer at once; the verdict stands
    }
    if (announced != 0) {
        transfer.client->runtime->defer(
            [weak = std::weak_ptr<Transfer>(transfer.keep_alive)] { on_head_complete(weak); });
    }
    return length;
}

size_t on_body(char* /*buffer*/, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const auto length = static_cast<curl_off_t>(size * count);
    transfer.drained += length;
    return transfer.drained > DRAIN_LIMIT_BYTES ? 0 : size * count;
}

// libcurl resends a request on a fresh connection, silently, when a reused connection died
// before any answer byte arrived. For a node that did process the first copy, that is a
// duplicate transaction, and the run would count one request where the node saw two.
// Every request on the wire passes here first: only the first, and one per redirect that
// libcurl follows, may go; a resend is refused and the request fails instead.
int on_request_about_to_be_sent(void* user, char* /*remote_ip*/, char* /*local_ip*/,
                                int /*remote_port*/, int /*local_port*/) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.request_sent) {
        transfer.request_sent = true;
        return CURL_PREREQFUNC_OK;
    }
    if (transfer.redirect_pending) {
        transfer.redirect_pending = false;
        return CURL_PREREQFUNC_OK;
    }
    return CURL_PREREQFUNC_ABORT;
}

CURL* new_easy_handle(const HttpClient& client) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        return nullptr;
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Answers are judged at their head and their bodies thrown away: libcurl's default
    // 16 KiB receive buffer per handle would be mostly air, times 200 handles.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(client.settings.total_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(IDLE_CONNECTION_LIFETIME.count()));
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The proxy is chosen per request from the environment as read at build time; an empty
    // exception list keeps libcurl from reading the environment on its own.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, client.headers);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_request_about_to_be_sent);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    return easy;
}

const std::string& proxy_for_url(HttpClient& client, const std::string& url) {
    const auto scheme_end = url.find("://");
    const auto origin_end =
        scheme_end == std::string::npos ? std::string::npos : url.find('/', scheme_end + 3);
    // Every request of a run goes to the same origin: the cached choice costs one compare.
    const std::string_view origin = std::string_view(url).substr(0, origin_end);
    if (origin == client.proxy_origin) {
        return client.proxy_choice;
    }
    client.proxy_origin = std::string(origin);
    client.proxy_choice.clear();
    CURLU* parsed = curl_url();
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        if (auto proxy = proxy_for(client.proxy_environment, scheme, host)) {
            client.proxy_choice = std::move(*proxy);
        }
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parsed);
    return client.proxy_choice;
}

// Loop thread only.
void start_transfer(const std::shared_ptr<Transfer>& transfer) {
    HttpClient& client = *transfer->client;
    CURL* easy = nullptr;
    if (!client.idle_handles.empty()) {
        easy = client.idle_handles.back();
        client.idle_handles.pop_back();
    } else {
        easy = new_easy_handle(client);
    }
    if (easy == nullptr) {
        deliver(*transfer, Error{"error sending request for url (" + transfer->url + ")",
                                 {"the HTTP client could not create a transfer"}});
        return;
    }
    transfer->easy = easy;
    transfer->on_done = &on_transfer_done;
    transfer->keep_alive = transfer;
    Transfer* raw = transfer.get();
    curl_easy_setopt(easy, CURLOPT_URL, raw->url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy_for_url(client, raw->url).c_str());
    // Head and body leave in one write when the body is given whole.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(raw->body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, raw->body.data());
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, raw);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, raw);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, raw);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, raw->error_text);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<Runtime::TransferSink*>(raw));
    if (!client.runtime->add_transfer(easy)) {
        finish(*raw);
        deliver(*raw, Error{"error sending request for url (" + raw->url + ")",
                            {"the HTTP client could not start the transfer"}});
    }
}

Error tls_context_error() {
    Error error{"failed to build the HTTP client", {"could not prepare the TLS client context"}};
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        error.causes.emplace_back(text);
    }
    return error;
}

}  // namespace

Result<std::shared_ptr<HttpClient>> build_http_client(const std::shared_ptr<Runtime>& runtime,
                                                      const HttpClientSettings& settings,
                                                      const EnvironmentLookup& environment) {
    auto client = std::make_shared<HttpClient>();
    client->runtime = runtime;
    client->settings = settings;
    client->proxy_environment = read_proxy_environment(environment);

    // Only an https address would use it; the plain-http node never does. The trust store
    // is left to libcurl, which loads it per TLS connection: parsing the whole CA bundle
    // here would cost a run tens of milliseconds and more than a megabyte for nothing.
    ERR_clear_error();
    client->tls_context.reset(SSL_CTX_new(TLS_client_method()));
    if (!client->tls_context) {
        return tls_context_error();
    }

    // libcurl's own form type is replaced; "Expect:" keeps a large body from waiting for a
    // 100-continue that a node may never send.
    for (const char* header : {"Content-Type: application/json", "Expect:"}) {
        curl_slist* extended = curl_slist_append(client->headers, header);
        if (extended == nullptr) {
            return Error{"failed to build the HTTP client", {"out of memory"}};
        }
        client->headers = extended;
    }

    // The connection cache counts connections in use as well as idle ones; once a burst is
    // over, all of them are idle, so this keeps up to that many for the next burst. The
    // number of open connections itself is not capped.
    CURLMcode pool_result = CURLM_OK;
    runtime->run_and_wait([&] {
        pool_result = curl_multi_setopt(runtime->multi(), CURLMOPT_MAXCONNECTS,
                                        static_cast<long>(settings.max_idle_connections));
    });
    if (pool_result != CURLM_OK) {
        return Error{"failed to build the HTTP client", {curl_multi_strerror(pool_result)}};
    }
    return client;
}

void post_json(const std::shared_ptr<HttpClient>& client, std::string url, std::string body,
               HttpCompletion done) {
    auto transfer = std::make_shared<Transfer>();
    transfer->client = client;
    transfer->url = std::move(url);
    transfer->body = std::move(body);
    transfer->done = std::move(done);
    if (client->runtime->on_loop_thread()) {
        start_transfer(transfer);
    } else {
        client->runtime->post([transfer = std::move(transfer)] { start_transfer(transfer); });
    }
}

std::uint64_t connections_opened(const HttpClient& client) {
    return client.connections_opened.load(std::memory_order_relaxed);
}

}  // namespace tps
