// SPDX-License-Identifier: MIT
// http_server.cpp -- the records server's connections: event loop threads
// that read requests for the routes, and the bounds on every connection (its
// memory, its deadlines, how many one address may hold).
#include <microhttpd.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "records_server/front_end.h"
#include "records_server/routes.h"

namespace rserver {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kNever = INT64_MAX;

int64_t After(double seconds) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count() +
           static_cast<int64_t>(seconds * 1e9);
}

// One open connection. The event loop's own timeout is an idle one, which a
// client that trickles a byte a second never meets: each connection also
// has a deadline, for its headers and then for its whole request, and a
// thread ends the connections past theirs.
struct Connection {
    int fd;
    std::atomic<int64_t> deadline;
    std::string address;  // as counted against its share; empty for a trusted proxy
};

class Deadlines {
   public:
    Deadlines() : thread_([this] { Reap(); }) {}
    ~Deadlines() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Add(Connection* c) {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.insert(c);
    }
    // Called before the library closes the socket, so that the reaper never
    // shuts down a descriptor that is another connection's by then.
    void Remove(Connection* c) {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.erase(c);
    }

   private:
    void Reap() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, std::chrono::milliseconds(100));
            const int64_t now = After(0);
            // Shut down, not closed: the event loop sees the end and closes
            // the connection itself, giving back its memory.
            for (Connection* c : open_)
                if (now > c->deadline.load(std::memory_order_relaxed)) {
                    shutdown(c->fd, SHUT_RDWR);
                    c->deadline = kNever;
                }
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::set<Connection*> open_;
    bool stop_ = false;
    std::thread thread_;
};

// One request across the library's calls: its headers, then its body in
// pieces, then the answer.
struct Exchange {
    Request request;
    bool reading = false;  // let through by the routes to read its body
    bool answered = false;
    bool tooLarge = false;
    std::unique_ptr<Response> early;  // given on the headers, sent once the request is read
};

class HttpServer {
   public:
    HttpServer(Database* db, WorkerPool* pool, const FrontOptions& o) : routes_(db, pool, o), o_(o) {}
    ~HttpServer() {
        if (daemon_) MHD_stop_daemon(daemon_);
    }
    bool Start();

   private:
    static MHD_Result Access(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                             const char* upload, size_t* uploadSize, void** context);
    static void Completed(void* cls, MHD_Connection* c, void** context, MHD_RequestTerminationCode);
    static void Notify(void* cls, MHD_Connection* c, void** socketContext, MHD_ConnectionNotificationCode code);
    // Paths and queries reach the routes as they were sent: the routes
    // decode them, and judge every spelling of a path themselves.
    static size_t KeepEscapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }
    static void Log(void*, const char* format, va_list ap);
    MHD_Result Answer(MHD_Connection* c, Response* res);
    static Connection* Of(MHD_Connection* c) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Connection*>(info->socket_context) : nullptr;
    }

    Routes routes_;
    FrontOptions o_;
    Deadlines deadlines_;
    std::atomic<int> open_{0};
    std::mutex mutex_;
    std::map<std::string, int> perAddress_;  // open connections of each address
    MHD_Daemon* daemon_ = nullptr;
};

std::string PeerOf(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return "";
    char text[INET6_ADDRSTRLEN] = "";
    const sockaddr* a = info->client_addr;
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
    return text;
}

MHD_Result HttpServer::Access(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                              const char* upload, size_t* uploadSize, void** context) {
    auto* self = static_cast<HttpServer*>(cls);
    auto* ex = static_cast<Exchange*>(*context);
    if (!ex) {
        ex = new Exchange;
        *context = ex;
        Request& r = ex->request;
        r.method = method;
        r.path = url;
        MHD_get_connection_values(
            c, MHD_HEADER_KIND,
            [](void* out, MHD_ValueKind, const char* key, const char* value) {
                static_cast<Request*>(out)->headers.emplace_back(key, value ? value : "");
                return MHD_YES;
            },
            &r);
        MHD_get_connection_values(
            c, MHD_GET_ARGUMENT_KIND,
            [](void* out, MHD_ValueKind, const char* key, const char* value) {
                static_cast<Request*>(out)->query.emplace_back(PercentDecode(key, true),
                                                              PercentDecode(value ? value : "", true));
                return MHD_YES;
            },
            &r);
        r.peer = PeerOf(c);
        if (Connection* conn = Of(c)) conn->deadline = After(self->o_.requestSeconds);
        auto res = std::make_unique<Response>();
        if (!self->routes_.Begin(r, res.get())) {
            ex->reading = true;
            return MHD_YES;
        }
        // An answer queued before the request is read whole ends the
        // connection once sent: right for a body that is not to be read,
        // wrong for a request without one, whose connection may carry more.
        const std::string* length = r.Header("Content-Length");
        if (r.Header("Transfer-Encoding") || (length && *length != "0")) {
            ex->answered = true;
            return self->Answer(c, res.get());
        }
        ex->early = std::move(res);
        return MHD_YES;
    }
    if (*uploadSize) {
        // The routes let through only what its Content-Length allows; the
        // bytes are counted as they come all the same.
        if (!ex->answered && !ex->tooLarge) {
            if (ex->request.body.size() + *uploadSize > self->o_.maxUpload) {
                ex->tooLarge = true;
                ex->request.body.clear();
                ex->request.body.shrink_to_fit();
            } else {
                ex->request.body.append(upload, *uploadSize);
            }
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    if (ex->answered) return MHD_YES;
    ex->answered = true;
    if (ex->early) return self->Answer(c, ex->early.get());
    Response res;
    if (ex->tooLarge) {
        res.status = 413;
        res.Set("Content-Type", "application/json");
        res.body = "{\"error\":\"a replay file has at most " + std::to_string(self->o_.maxUpload) + " bytes\"}";
    } else {
        self->routes_.Handle(ex->request, &res);
    }
    return self->Answer(c, &res);
}

MHD_Result HttpServer::Answer(MHD_Connection* c, Response* res) {
    // The answer goes at the client's pace: the idle timeout bounds it.
    if (Connection* conn = Of(c)) conn->deadline = kNever;
    MHD_Response* r = nullptr;
    if (res->file && res->file->size() > 0)
        r = MHD_create_response_from_fd64(res->file->size(), res->file->Take());
    else
        r = MHD_create_response_from_buffer(res->body.size(), res->body.data(), MHD_RESPMEM_MUST_COPY);
    if (!r) return MHD_NO;
    bool cache = false;
    for (const auto& h : res->headers) {
        MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
        cache = cache || strcasecmp(h.first.c_str(), "Cache-Control") == 0;
    }
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    if (!cache) MHD_add_response_header(r, "Cache-Control", "no-store");
    MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(res->status), r);
    MHD_destroy_response(r);
    return ok;
}

void HttpServer::Completed(void* cls, MHD_Connection* c, void** context, MHD_RequestTerminationCode) {
    auto* self = static_cast<HttpServer*>(cls);
    auto* ex = static_cast<Exchange*>(*context);
    if (ex) {
        if (ex->reading) self->routes_.End(ex->request);
        delete ex;
        *context = nullptr;
    }
    // A kept connection may idle, then has the headers' time for the next.
    if (Connection* conn = Of(c)) conn->deadline = After(self->o_.idleSeconds + self->o_.headerSeconds);
}

void HttpServer::Notify(void* cls, MHD_Connection* c, void** socketContext, MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<HttpServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info) return;
        auto* conn = new Connection{info->connect_fd, {After(self->o_.headerSeconds)}, ""};
        *socketContext = conn;
        self->deadlines_.Add(conn);
        // The library shares its limit out among its threads, which take
        // connections unevenly: the whole is counted here. So are an
        // address's (an IPv6 one by its /64), but for the trusted proxies',
        // which carry everyone's.
        bool refuse = self->open_.fetch_add(1) >= self->o_.maxConnections;
        const std::string peer = PeerOf(c);
        if (!TrustedPeer(peer, self->o_.trustedProxies)) {
            conn->address = CountedAddress(peer);
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (++self->perAddress_[conn->address] > self->o_.connectionsPerAddress) refuse = true;
        }
        if (refuse) shutdown(conn->fd, SHUT_RDWR);
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        auto* conn = static_cast<Connection*>(*socketContext);
        if (!conn) return;
        self->deadlines_.Remove(conn);
        self->open_.fetch_sub(1);
        if (!conn->address.empty()) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            auto it = self->perAddress_.find(conn->address);
            if (it != self->perAddress_.end() && --it->second <= 0) self->perAddress_.erase(it);
        }
        delete conn;
        *socketContext = nullptr;
    }
}

// The library's complaints, each kind at most once a minute: a flood of
// refused connections must not become a flood of lines.
void HttpServer::Log(void*, const char* format, va_list ap) {
    static std::mutex mutex;
    static std::map<const char*, Clock::time_point> last;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto now = Clock::now();
        auto it = last.find(format);
        if (it != last.end() && now - it->second < std::chrono::minutes(1)) return;
        last[format] = now;
    }
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    size_t n = std::strlen(text);
    while (n && text[n - 1] == '\n') text[--n] = 0;
    std::fprintf(stderr, "pluviota-records: %s\n", text);
}

bool HttpServer::Start() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(o_.port);
    const std::string host = o_.host.size() > 2 && o_.host.front() == '[' && o_.host.back() == ']'
                                 ? o_.host.substr(1, o_.host.size() - 2)
                                 : o_.host;
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        std::fprintf(stderr, "pluviota-records: cannot listen on %s:%d: no such address\n", o_.host.c_str(),
                     o_.port);
        return false;
    }
    sockaddr_storage address{};
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    const bool v6 = found->ai_family == AF_INET6;
    freeaddrinfo(found);

    // Every connection holds a descriptor: allow as many as the system lets.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
    if (v6) flags |= MHD_USE_DUAL_STACK;  // "::" takes IPv4 too, as the system would
    daemon_ = MHD_start_daemon(
        flags, static_cast<uint16_t>(o_.port), nullptr, nullptr, &Access, this,
        MHD_OPTION_EXTERNAL_LOGGER, &Log, this,  // first, so that every complaint goes through it
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(o_.threads),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(std::min<int64_t>(
                                         static_cast<int64_t>(o_.maxConnections) * o_.threads, 1 << 30)),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, o_.connectionMemory,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(o_.idleSeconds),
        MHD_OPTION_LISTEN_BACKLOG_SIZE, static_cast<unsigned>(SOMAXCONN),
        MHD_OPTION_NOTIFY_COMPLETED, &Completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &Notify, this,
        MHD_OPTION_UNESCAPE_CALLBACK, &KeepEscapes, this,
        MHD_OPTION_END);
    if (!daemon_) {
        std::fprintf(stderr, "pluviota-records: cannot listen on %s:%d\n", o_.host.c_str(), o_.port);
        return false;
    }
    std::fprintf(stderr, "pluviota-records: listening on http://%s:%d/\n", o_.host.c_str(), o_.port);
    return true;
}

}  // namespace

bool RunFrontEnd(Database* db, WorkerPool* pool, const FrontOptions& options) {
    try {
        HttpServer server(db, pool, options);
        if (!server.Start()) return false;
        for (;;) pause();
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "pluviota-records: %s\n", e.what());
        return false;
    }
}

}  // namespace rserver
