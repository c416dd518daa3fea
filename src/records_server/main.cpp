// SPDX-License-Identifier: MIT
// main.cpp -- pluviota-records: the shared records server, its workers, and
// a replay checked from the command line.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "records_server/database.h"
#include "records_server/front_end.h"
#include "records_server/workers.h"

namespace {

const char kUsage[] =
    "usage: pluviota-records --data DIR [--listen HOST:PORT] [--page DIR] [--workers N] [limits]\n"
    "       pluviota-records --database URL [--listen HOST:PORT] ...  the same on PostgreSQL\n"
    "       pluviota-records --worker (--data DIR | --database URL) [--workers N]\n"
    "                                                 workers alone, on the same database\n"
    "       pluviota-records --check FILE [--repeat N] check a replay as a worker does\n"
    "limits (defaults in brackets):\n"
    "  --max-upload BYTES        largest replay upload [4194304]\n"
    "  --rate-address N          requests a minute from one address [120]\n"
    "  --rate-player N           rounds a minute from one player (its secret), spent only\n"
    "                            by a post whose secret owns the name, or a free name [10]\n"
    "  --rate-failures N         posts refused for their secret or their name's owner, a\n"
    "                            minute from one address, before it is refused all posts [10]\n"
    "  --address-uploads N       rounds one address may post in a day [1000]\n"
    "  --address-bytes BYTES     bytes of rounds one address may post in a day [67108864]\n"
    "  --upload-memory BYTES     bytes of uploads received at once, from everyone [268435456]\n"
    "  --max-queued N            rounds waiting for their check [1000]\n"
    "  --player-queued N         rounds of one player (one secret) waiting for their check [5]\n"
    "  --player-rounds-day N     rounds one player may post in 24 hours [200]\n"
    "  --player-bytes-day BYTES  replay bytes one player may post in 24 hours [67108864]\n"
    "  --header-timeout SECONDS  to send a request's headers [10]\n"
    "  --request-timeout SECONDS to send a whole request [60]\n"
    "  --idle-timeout SECONDS    a connection with nothing sent either way [10]\n"
    "  --threads N               event loop threads serving every connection [16]\n"
    "  --max-connections N       connections open at once [1000]\n"
    "  --connections-per-address N connections open at once from one address (IPv6: its\n"
    "                            /64), but for the trusted proxies [32]\n"
    "  --connection-memory BYTES a connection's buffer, which its request line and headers\n"
    "                            must fit (else 431) [32768]\n"
    "  --trust-proxy ADDR[,ADDR...] reverse proxies (addresses or CIDR ranges) whose\n"
    "                            X-Forwarded-For names the client for the rate limits [none]\n"
    "  --job-min-seconds S       every check's time limit is at least this [5]\n"
    "  --job-passes-per-second N plus one second for each N passes of the replay [20000]\n"
    "  --lease-margin SECONDS    a job comes back this long after its time limit when its\n"
    "                            worker vanished [10]\n"
    "  --lease-expiries N        held for the operator when its lease ran out more than N times [2]\n"
    "  --job-tries N             held for the operator when its worker was stopped from outside\n"
    "                            (killed, out of memory) N times [5]\n"
    "  --retry-wait SECONDS      before a job stopped from outside is tried again, doubled for\n"
    "                            each further stop [1]\n"
    "  --worker-silence SECONDS  a worker that says nothing this long (stopped, hung) is killed\n"
    "                            and replaced, its job tried again [3]\n"
    "--workers N (0 to 256): worker processes of a front end (0: it only accepts rounds),\n"
    "or of --worker [the number of cores]\n";

int Usage(const char* why) {
    std::fprintf(stderr, "pluviota-records: %s\n%s", why, kUsage);
    return 2;
}

bool Number(const char* text, double low, double high, double* out) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (!text[0] || *end || !(v >= low && v <= high)) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    rserver::FrontOptions front;
    rserver::PoolOptions pool;
    rserver::PlayerLimits players;
    pool.workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::string data, database, check;
    bool worker = false, workerChild = false;
    double repeat = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        auto number = [&](double low, double high, double* out) {
            const char* v = value();
            return v && Number(v, low, high, out);
        };
        double n = 0;
        if (a == "--data") {
            const char* v = value();
            if (!v || !v[0]) return Usage("--data takes a folder");
            data = v;
        } else if (a == "--database") {
            const char* v = value();
            if (!v || (std::strncmp(v, "postgresql://", 13) != 0 && std::strncmp(v, "postgres://", 11) != 0))
                return Usage("--database takes a URL: postgresql://...");
            database = v;
        } else if (a == "--listen") {
            const char* v = value();
            std::string s = v ? v : "";
            size_t colon = s.rfind(':');
            if (colon == std::string::npos || !Number(s.c_str() + colon + 1, 1, 65535, &n))
                return Usage("--listen takes HOST:PORT");
            front.host = s.substr(0, colon);
            front.port = static_cast<int>(n);
        } else if (a == "--page") {
            const char* v = value();
            if (!v || !v[0]) return Usage("--page takes a folder");
            front.page = v;
        } else if (a == "--workers") {
            if (!number(0, 256, &n)) return Usage("--workers takes 0 to 256");
            pool.workers = static_cast<int>(n);
        } else if (a == "--max-upload") {
            if (!number(64, 4u << 20, &n)) return Usage("--max-upload takes 64 to 4194304 bytes");
            front.maxUpload = static_cast<size_t>(n);
        } else if (a == "--rate-address") {
            if (!number(1, 1e7, &front.addressPerMinute)) return Usage("--rate-address takes a number");
        } else if (a == "--rate-player") {
            if (!number(1, 1e7, &front.playerPerMinute)) return Usage("--rate-player takes a number");
        } else if (a == "--rate-failures") {
            if (!number(1, 1e7, &front.failuresPerMinute)) return Usage("--rate-failures takes a number");
        } else if (a == "--address-uploads") {
            if (!number(1, 1e9, &n)) return Usage("--address-uploads takes a number");
            front.addressUploadsPerDay = static_cast<int>(n);
        } else if (a == "--address-bytes") {
            if (!number(64, 1e15, &front.addressBytesPerDay)) return Usage("--address-bytes takes bytes");
        } else if (a == "--upload-memory") {
            if (!number(64, 1e15, &n)) return Usage("--upload-memory takes bytes");
            front.uploadMemory = static_cast<size_t>(n);
        } else if (a == "--idle-timeout") {
            if (!number(1, 3600, &n)) return Usage("--idle-timeout takes 1 to 3600 seconds");
            front.idleSeconds = static_cast<int>(n);
        } else if (a == "--max-connections") {
            if (!number(1, 1e6, &n)) return Usage("--max-connections takes 1 to 1000000");
            front.maxConnections = static_cast<int>(n);
        } else if (a == "--connections-per-address") {
            if (!number(1, 1e6, &n)) return Usage("--connections-per-address takes 1 to 1000000");
            front.connectionsPerAddress = static_cast<int>(n);
        } else if (a == "--connection-memory") {
            if (!number(4096, 1 << 24, &n)) return Usage("--connection-memory takes 4096 to 16777216 bytes");
            front.connectionMemory = static_cast<size_t>(n);
        } else if (a == "--max-queued") {
            if (!number(1, 1e9, &n)) return Usage("--max-queued takes a number");
            front.maxQueued = static_cast<int>(n);
        } else if (a == "--player-queued") {
            if (!number(1, 1e9, &n)) return Usage("--player-queued takes a number");
            players.queued = static_cast<int>(n);
        } else if (a == "--player-rounds-day") {
            if (!number(1, 1e9, &n)) return Usage("--player-rounds-day takes a number");
            players.roundsPerDay = static_cast<int>(n);
        } else if (a == "--player-bytes-day") {
            if (!number(64, 1e15, &n)) return Usage("--player-bytes-day takes a number of bytes");
            players.bytesPerDay = static_cast<int64_t>(n);
        } else if (a == "--job-tries") {
            if (!number(1, 1000, &n)) return Usage("--job-tries takes 1 to 1000");
            pool.retries.maxOutside = static_cast<int>(n);
        } else if (a == "--retry-wait") {
            if (!number(0, 3600, &pool.retries.backoffSeconds)) return Usage("--retry-wait takes seconds");
        } else if (a == "--worker-silence") {
            if (!number(1, 86400, &pool.silenceSeconds)) return Usage("--worker-silence takes 1 to 86400 seconds");
        } else if (a == "--header-timeout") {
            if (!number(0.1, 3600, &front.headerSeconds)) return Usage("--header-timeout takes seconds");
        } else if (a == "--request-timeout") {
            if (!number(0.1, 3600, &front.requestSeconds)) return Usage("--request-timeout takes seconds");
        } else if (a == "--threads") {
            if (!number(1, 1024, &n)) return Usage("--threads takes 1 to 1024");
            front.threads = static_cast<int>(n);
        } else if (a == "--trust-proxy") {
            const char* v = value();
            std::string why;
            if (!v || !rserver::ParseAddressRanges(v, &front.trustedProxies, &why))
                return Usage(("--trust-proxy takes ADDR[/BITS][,ADDR[/BITS]...]: " + why).c_str());
        } else if (a == "--job-min-seconds") {
            if (!number(0, 86400, &pool.lease.minSeconds)) return Usage("--job-min-seconds takes seconds");
        } else if (a == "--job-passes-per-second") {
            if (!number(1, 1e12, &pool.lease.passesPerSecond))
                return Usage("--job-passes-per-second takes a number");
        } else if (a == "--lease-margin") {
            if (!number(0, 86400, &pool.lease.marginSeconds)) return Usage("--lease-margin takes seconds");
        } else if (a == "--lease-expiries") {
            if (!number(0, 1000, &n)) return Usage("--lease-expiries takes 0 to 1000");
            pool.lease.maxExpiries = static_cast<int>(n);
        } else if (a == "--worker") {
            worker = true;
        } else if (a == "--worker-child") {
            workerChild = true;
        } else if (a == "--check") {
            const char* v = value();
            if (!v) return Usage("--check takes a replay file");
            check = v;
        } else if (a == "--repeat") {
            if (!number(1, 1e6, &repeat)) return Usage("--repeat takes a number");
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            return Usage(("unknown option " + a).c_str());
        }
    }
    if (!check.empty()) return rserver::RunCheck(check, static_cast<int>(repeat));
    if (!database.empty() && !data.empty()) return Usage("--data and --database: give one of them");
    if (database.empty() && data.empty()) return Usage("--data DIR or --database URL is needed");
    if (!database.empty() && !rserver::kPostgresBuilt)
        return Usage("this pluviota-records was built without PostgreSQL (libpqxx-dev was not found): "
                     "use --data DIR, or install libpqxx-dev (make records) and build again");
    if (worker && pool.workers == 0) return Usage("--worker runs 1 to 256 workers");
    if (workerChild) return rserver::RunWorker(data, database, pool.lease);

    // A client that goes away while it is answered must not stop the server.
    signal(SIGPIPE, SIG_IGN);
    // The folder holds every player's secret hash: for the server's user only.
    if (!data.empty() && mkdir(data.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "pluviota-records: --data %s: %s\n", data.c_str(), std::strerror(errno));
        return 1;
    }
    const std::vector<std::string> childDatabase =
        data.empty() ? std::vector<std::string>{"--database", database} : std::vector<std::string>{"--data", data};
    try {
        auto db = rserver::OpenDatabase(data, database);
        db->SetPlayerLimits(players);
        if (worker) {
            // Workers alone: supervised as a front end's are, woken by new
            // jobs from any front end.
            rserver::WorkerPool workers(db.get(), childDatabase, pool);
            for (;;)
                if (db->WaitForJobs(1.0)) workers.Wake();
        }
        int requeued = db->RequeueRunning();
        if (requeued) std::fprintf(stderr, "pluviota-records: %d unfinished checks queued again\n", requeued);
        rserver::WorkerPool workers(db.get(), childDatabase, pool);
        // Rounds posted to other front ends of a shared database wake this
        // one's workers too.
        std::atomic<bool> stop{false};
        std::thread waiter;
        if (!database.empty() && pool.workers > 0)
            waiter = std::thread([&] {
                while (!stop)
                    if (db->WaitForJobs(0.5)) workers.Wake();
            });
        bool served = rserver::RunFrontEnd(db.get(), &workers, front);
        stop = true;
        if (waiter.joinable()) waiter.join();
        return served ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pluviota-records: %s\n", e.what());
        return 1;
    }
}
