// SPDX-License-Identifier: MIT
// records_load.cpp -- pluviota-records-load: concurrent players posting real
// replays to a records server, then waiting for their verdicts; prints the
// rounds accepted a second, the time to the "queued" answer, the rounds
// verified a second and the memory of the server's processes over the run.
// Bounded in rounds and in time: it stops by itself.
#include <dirent.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The numbers in brackets repeat the initialisers of Options by hand, so the two must change
// together.
const char kUsage[] =
    "usage: pluviota-records-load --url http://HOST:PORT --replays DIR [--clients N] [--rounds M]\n"
    "                             [--seconds S] [--pid PID]... [--tag TEXT] [--json]\n"
    "  N clients (8) each post M rounds (20), each a replay file of its own from DIR (at least\n"
    "  N x M distinct files, as a player's game writes them), then wait for every verdict; the\n"
    "  whole run stops after S seconds (300). --pid samples the memory of a server process and\n"
    "  its child processes (the workers) over the run. --tag makes the players' names and\n"
    "  secrets (default: none). --json adds the figures as one JSON line.\n";

// Filled once by ParseOptions, which also checks the ranges. The client threads then share it by
// reference without a lock, so nothing may write to it after they start.
struct Options {
    std::string url;
    std::string replays;
    int clients = 8;
    int rounds = 20;
    double seconds = 300;
    std::vector<int> pids;
    std::string tag;
    bool json = false;
};

double Since(Clock::time_point start, Clock::time_point t) { return std::chrono::duration<double>(t - start).count(); }

// Loads each replay whole into memory, so that main can do this before the clock starts and disk
// reads stay out of the figures. A folder that cannot be opened gives an empty list, which main
// reports as too few replays.
std::vector<std::string> ReplayFiles(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // The suffix is 8 characters long, so a name needs at least one more before it. The
            // size test comes first because size() - 8 would wrap round for a shorter name.
            if (name.size() > 8 && name.compare(name.size() - 8, 8, ".pluvrep") == 0) names.push_back(name);
        }
        closedir(d);
    }
    // readdir returns names in no set order; sorting gives each client the same files on every run
    // over the same folder.
    std::sort(names.begin(), names.end());
    std::vector<std::string> files;
    for (const std::string& name : names) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files.push_back(bytes.str());
    }
    return files;
}

// Resident memory in kB, 0 when the process is gone.
long RssKb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // atol skips the blanks after the label and stops at the unit, so "VmRSS:    5120 kB" gives
    // 5120.
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Finds direct children only, by reading the parent's number from every process's stat file;
// grandchildren are not followed.
std::vector<int> Children(int parent) {
    std::vector<int> pids;
    DIR* d = opendir("/proc");
    if (!d) return pids;
    while (dirent* e = readdir(d)) {
        // Entries that are not processes, such as "self" or "meminfo", turn into 0 here and are
        // skipped.
        int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        // The command name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are counted from the last one: "812 (a) b) S 77" gives state S and parent 77. A
        // process that ended since readdir leaves the line empty and is passed over.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z')
            pids.push_back(pid);
    }
    closedir(d);
    return pids;
}

// Sizes are in kB. While samples is 0 the entry is new, which tells Sample to set role and first.
struct Memory {
    std::string role;
    long first = 0, last = 0, max = 0;
    int samples = 0;
};

// Samples every 50 ms until stopped: each given process and its children.
class MemorySampler {
   public:
    // Sampling starts with construction and goes on until Stop or the destructor.
    explicit MemorySampler(std::vector<int> pids) : pids_(std::move(pids)), thread_([this] { Run(); }) {}
    ~MemorySampler() { Stop(); }
    // May be called more than once: main calls it, and the destructor's later call finds the
    // thread already joined. It can block for the rest of a sample and its 50 ms pause.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::map<int, Memory> Results() {
        std::lock_guard<std::mutex> lock(mutex_);
        return memory_;
    }

   private:
    // Run holds mutex_ around this call. The entry is made only after a reading above zero, so a
    // process that was never seen alive gets none, and one that ends keeps its last real figure.
    void Sample(int pid, const std::string& role) {
        long kb = RssKb(pid);
        if (!kb) return;
        Memory& m = memory_[pid];
        if (!m.samples) {
            m.role = role;
            m.first = kb;
        }
        m.last = kb;
        m.max = std::max(m.max, kb);
        ++m.samples;
    }
    void Run() {
        while (!stop_) {
            {
                // The inner block frees the lock before the pause, so Results never has to wait
                // out the sleep.
                std::lock_guard<std::mutex> lock(mutex_);
                for (int pid : pids_) {
                    Sample(pid, "server");
                    // Children are looked up again on each sample, so workers started or replaced
                    // during the run are counted too.
                    for (int child : Children(pid)) Sample(child, "worker");
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::vector<int> pids_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<int, Memory> memory_;
    // Must stay the last member: members are initialised in the order they are declared, and Run
    // uses all the others as soon as the thread starts.
    std::thread thread_;
};

struct Posted {
    long long id = 0;
    double answeredAt = 0;  // seconds since the start
};

// Written by one client thread alone and read by main only after the join, so it needs no lock.
struct ClientResult {
    std::vector<double> latencies;  // of each 202, in seconds
    std::vector<Posted> posted;
    int refusedForRate = 0;
    int errors = 0;
    std::string firstError;
};

// One player: its own connection, name and secret; its rounds one after another.
void RunClient(const Options& o, int index, const std::vector<std::string>& files, Clock::time_point start,
               Clock::time_point deadline, ClientResult* out) {
    httplib::Client cli(o.url);
    cli.set_keep_alive(true);
    // Headers and body go out in two writes: without this the body waits
    // for the server's delayed acknowledgement (40 ms), as no real client does.
    cli.set_tcp_nodelay(true);
    cli.set_connection_timeout(10);
    cli.set_read_timeout(30);
    char name[32], secret[64];
    // With the tag held to 8 characters and the index to 999, the name has at most 16 characters
    // and the secret 41, so neither is cut short. The tag's limited alphabet also lets the name go
    // into the query without escaping.
    std::snprintf(name, sizeof name, "load%s-%03d", o.tag.c_str(), index);
    std::snprintf(secret, sizeof secret, "load-secret-%s-%03d-0123456789abcdef", o.tag.c_str(), index);
    const httplib::Headers headers = {{"Authorization", std::string("Bearer ") + secret}};
    const std::string path = std::string("/api/v1/rounds?name=") + name;
    // r moves on after an acceptance or an error but not after a refusal, so a refused replay is
    // posted again. The deadline is checked only between attempts; a request or a wait under way
    // can run past it.
    for (int r = 0; r < o.rounds && Clock::now() < deadline;) {
        // Each client has its own slice of the list: with 20 rounds, client 2 posts files 40 to
        // 59. main has checked that the list is long enough for the last slice.
        const std::string& body = files[static_cast<size_t>(index * o.rounds + r)];
        auto sent = Clock::now();
        auto res = cli.Post(path.c_str(), headers, body, "application/octet-stream");
        auto answered = Clock::now();
        if (res && res->status == 202) {
            out->latencies.push_back(std::chrono::duration<double>(answered - sent).count());
            out->posted.push_back({nlohmann::json::parse(res->body).at("id").get<long long>(), Since(start, answered)});
            ++r;
        } else if (res && (res->status == 429 || res->status == 503)) {
            // Refused for rate or a full queue: come back when told.
            ++out->refusedForRate;
            // A missing or unreadable header counts as 0 and is raised to one second, so a refusal
            // never leads to an immediate retry.
            int wait = std::max(1, std::atoi(res->get_header_value("Retry-After").c_str()));
            std::this_thread::sleep_for(std::chrono::seconds(wait));
        } else {
            ++out->errors;
            if (out->firstError.empty())
                out->firstError = res ? std::to_string(res->status) + " " + res->body : httplib::to_string(res.error());
            ++r;
        }
    }
}

// Takes a copy because it sorts, and picks the nearest rank without interpolating: for 160 values,
// 0.99 gives 0.99 x 159 + 0.5 = 157.91, so index 157. An empty list gives 0.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        // The one option without a value, so it is handled before the test that a value follows.
        if (a == "--json") {
            o->json = true;
            continue;
        }
        if (!v) return false;
        ++i;
        if (a == "--url") o->url = v;
        else if (a == "--replays") o->replays = v;
        else if (a == "--clients") o->clients = std::atoi(v);
        else if (a == "--rounds") o->rounds = std::atoi(v);
        else if (a == "--seconds") o->seconds = std::atof(v);
        else if (a == "--pid") o->pids.push_back(std::atoi(v));
        else if (a == "--tag") o->tag = v;
        else return false;
    }
    // Text that is not a number became 0 above and is refused here for clients, rounds and
    // seconds. The upper limits also keep the file index in RunClient within an int, and the tag
    // within its name buffers.
    return !o->url.empty() && !o->replays.empty() && o->clients >= 1 && o->clients <= 1000 && o->rounds >= 1 &&
           o->rounds <= 100000 && o->seconds > 0 && o->tag.size() <= 8 &&
           o->tag.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::vector<std::string> files = ReplayFiles(o.replays);
    const size_t needed = static_cast<size_t>(o.clients) * static_cast<size_t>(o.rounds);
    if (files.size() < needed) {
        std::fprintf(stderr, "pluviota-records-load: %zu replays in %s, %zu needed\n", files.size(),
                     o.replays.c_str(), needed);
        return 2;
    }

    MemorySampler memory(o.pids);
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    // Given its full size before any thread starts, because each thread keeps a pointer to its own
    // element and growth would move them.
    std::vector<ClientResult> results(static_cast<size_t>(o.clients));
    std::vector<std::thread> clients;
    for (int c = 0; c < o.clients; ++c)
        clients.emplace_back(RunClient, std::cref(o), c, std::cref(files), start, deadline, &results[c]);
    for (auto& t : clients) t.join();
    const double postedAt = Since(start, Clock::now());

    std::vector<double> latencies;
    std::vector<Posted> pending;
    int refused = 0, errors = 0;
    std::string firstError;
    // The acceptance rate is divided by this, the moment of the last 202, and not by postedAt,
    // which also covers any waiting after it.
    double lastAccepted = 0;
    for (const ClientResult& r : results) {
        latencies.insert(latencies.end(), r.latencies.begin(), r.latencies.end());
        pending.insert(pending.end(), r.posted.begin(), r.posted.end());
        refused += r.refusedForRate;
        errors += r.errors;
        if (firstError.empty()) firstError = r.firstError;
        for (const Posted& p : r.posted) lastAccepted = std::max(lastAccepted, p.answeredAt);
    }
    std::sort(pending.begin(), pending.end(), [](const Posted& a, const Posted& b) { return a.id < b.id; });

    // The verdicts, oldest round first: a sweep stops at a few rounds still
    // queued, so that waiting costs the server little.
    httplib::Client cli(o.url);
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    int verified = 0, rejected = 0;
    // Noted when this program sees a verdict, and asking starts only once all clients have
    // finished posting.
    double lastVerdict = 0;
    std::string firstRejection;
    while (!pending.empty() && Clock::now() < deadline) {
        int queued = 0;
        // i steps only past rounds still open, since erase moves the next one into its place. If
        // the first two are decided and the next four are not, the sweep makes six requests and
        // stops.
        for (size_t i = 0; i < pending.size() && queued < 4;) {
            auto res = cli.Get(("/api/v1/rounds/" + std::to_string(pending[i].id)).c_str());
            // No answer, or any status but 200, leaves the state empty; the round then counts as
            // queued and is asked for again until the deadline.
            std::string state = res && res->status == 200 ? nlohmann::json::parse(res->body).value("state", "") : "";
            if (state == "verified" || state == "rejected") {
                lastVerdict = Since(start, Clock::now());
                if (state == "verified") {
                    ++verified;
                } else if (++rejected == 1) {
                    firstRejection = nlohmann::json::parse(res->body).value("reason", "");
                }
                pending.erase(pending.begin() + static_cast<long>(i));
            } else {
                ++queued;
                ++i;
            }
        }
        if (!pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Sampling covers the wait for verdicts as well as the posting, and ends before the results
    // are read.
    memory.Stop();

    const int accepted = static_cast<int>(latencies.size());
    std::printf("%d clients x %d rounds: %d accepted in %.3f s (%.1f rounds accepted/s), %d refused for rate or "
                "queue and tried again, %d errors%s%s\n",
                o.clients, o.rounds, accepted, lastAccepted, lastAccepted > 0 ? accepted / lastAccepted : 0.0,
                refused, errors, firstError.empty() ? "" : ": ", firstError.c_str());
    std::printf("\"queued\" answer: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", Percentile(latencies, 0.5) * 1000,
                Percentile(latencies, 0.99) * 1000, Percentile(latencies, 1.0) * 1000);
    std::printf("%d verified, %d rejected%s%s, %zu without a verdict; the last verdict %.3f s after the first "
                "post: %.1f rounds verified/s\n",
                verified, rejected, firstRejection.empty() ? "" : ": ", firstRejection.c_str(), pending.size(),
                lastVerdict, lastVerdict > 0 ? verified / lastVerdict : 0.0);
    nlohmann::json mem = nlohmann::json::array();
    for (const auto& [pid, m] : memory.Results()) {
        std::printf("memory (RSS) of %s %d: first %ld kB, last %ld kB, max %ld kB (%d samples)\n", m.role.c_str(),
                    pid, m.first, m.last, m.max, m.samples);
        mem.push_back({{"pid", pid}, {"role", m.role}, {"first_kb", m.first}, {"last_kb", m.last},
                       {"max_kb", m.max}, {"samples", m.samples}});
    }
    if (o.json) {
        nlohmann::json j = {{"clients", o.clients},
                            {"rounds", o.rounds},
                            {"accepted", accepted},
                            {"accept_seconds", lastAccepted},
                            {"posted_seconds", postedAt},
                            {"accepted_per_second", lastAccepted > 0 ? accepted / lastAccepted : 0.0},
                            {"queued_p50_ms", Percentile(latencies, 0.5) * 1000},
                            {"queued_p99_ms", Percentile(latencies, 0.99) * 1000},
                            {"refused", refused},
                            {"errors", errors},
                            {"verified", verified},
                            {"rejected", rejected},
                            {"unfinished", pending.size()},
                            {"verify_seconds", lastVerdict},
                            {"verified_per_second", lastVerdict > 0 ? verified / lastVerdict : 0.0},
                            {"memory", mem}};
        std::printf("%s\n", j.dump().c_str());
    }
    // Success needs every round both accepted and verified; rounds cut off by the deadline, before
    // posting or before their verdict, also give 1. Bad options or too few replays gave 2 earlier.
    return errors || rejected || !pending.empty() || accepted != static_cast<int>(needed) ? 1 : 0;
}
