// `sweep --watch`: one thread per IMAP account holds a read-only session open and waits in IDLE
// for news of the mailbox; the calling thread sweeps an account when its watcher reports a new
// message, every account without a watcher at the interval, and all of them after SIGHUP. A
// watcher whose session fails says so once, tries again after a growing delay, and when it is
// back asks for a sweep, which finds by the state whatever arrived meanwhile.
#include "sweep/watch.h"

#include "protocols/mailbox.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopSignal = 0;
volatile std::sig_atomic_t reloadAsked = 0;
// Written to by the signal handlers and the watchers, so that the waiting thread wakes.
int wakeFds[2] = {-1, -1};

void Wake()
{
    if (wakeFds[1] >= 0) {
        char c = 1;
        ssize_t ignored = write(wakeFds[1], &c, 1);  // a full pipe already wakes the reader
        (void)ignored;
    }
}

// The first SIGINT or SIGTERM stops the run before its next message; a second one ends the
// process at once (a step that waits for a server is bounded by the account's timeout).
extern "C" void OnStop(int signal)
{
    int saved = errno;
    stopSignal = signal;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    Wake();
    errno = saved;
}

extern "C" void OnReload(int)
{
    int saved = errno;
    reloadAsked = 1;
    Wake();
    errno = saved;
}

// How long one IDLE waits before it is renewed. RFC 2177 asks for at least every 29 minutes;
// every 5 keeps a connection through a router that forgets quiet ones, and finds a server
// that stopped answering within 5 minutes and the account's timeout (its DONE goes unanswered).
const int kIdleSeconds = 5 * 60;

// The watcher of one IMAP mailbox.
struct Watcher {
    const Account *account = nullptr;
    ServerUrl url;       // its mailbox the one watched
    std::string folder;  // as the sweep names it: one of the account's folders, or ""
    std::thread thread;
    std::atomic<bool> news{false};    // a sweep is wanted
    std::atomic<bool> polled{false};  // the server offers no IDLE: swept at the interval
    std::mutex lock;                  // guards stop and box
    std::condition_variable woken;
    bool stop = false;
    Mailbox *box = nullptr;  // the session in Wait, which Stop interrupts
};

// A line about the watched mailbox (its folder named when the account has several).
void Say(const Watcher &w, const WatchSteps &steps, const std::string &what, bool error)
{
    steps.say(*w.account, w.folder.empty() ? what : w.folder + ": " + what, error);
}

// True once Stop was called for the watcher.
bool Stopping(Watcher &w)
{
    std::lock_guard<std::mutex> hold(w.lock);
    return w.stop;
}

// Makes box the one that Stop interrupts (or none); false when the watch is stopping.
bool Register(Watcher &w, Mailbox *box)
{
    std::lock_guard<std::mutex> hold(w.lock);
    w.box = box;
    return !w.stop;
}

// Ends the watcher: its session waiting in IDLE is interrupted and its retry wait woken.
void Stop(Watcher &w)
{
    std::lock_guard<std::mutex> hold(w.lock);
    w.stop = true;
    if (w.box)
        w.box->Interrupt();
    w.woken.notify_all();
}

// Called by a watcher on news of its mailbox: the calling thread wakes and sweeps.
void AskForSweep(Watcher &w)
{
    w.news = true;
    Wake();
}

// One session: open, then wait for news until it fails or the watch stops. Returns false with
// the reason in error when it failed; once it is open after failures, says so and sets
// failures to 0. Each time a session opens,
// a sweep is asked for: it finds what arrived before the mailbox was opened for waiting, and
// the server reports whatever arrives after.
bool Session(Watcher &w, const WatchSteps &steps, int minutes, int &failures, std::string &error)
{
    std::unique_ptr<Mailbox> box;
    bool ok;
    {
        SecretHeld held;  // until the password is wiped
        std::string password;
        if (!ResolvePassword(*w.account, w.url.host, password, error))
            return false;
        box = NewImapMailbox(*w.account, w.url);
        ok = box->Open(password, true, error);
        WipeSecret(password);
    }
    if (!ok)
        return false;
    if (failures > 0)
        Say(w, steps, "watching again", false);
    failures = 0;
    if (!box->CanWait()) {
        Say(w, steps,
            "the server offers no IDLE: swept every " + std::to_string(minutes) + " minute" +
                (minutes == 1 ? "" : "s"),
            false);
        w.polled = true;
        AskForSweep(w);
        return true;
    }
    AskForSweep(w);
    if (!Register(w, box.get()))
        return true;
    int news;
    while ((news = box->Wait(kIdleSeconds, error)) >= 0 && !Stopping(w))
        if (news)
            AskForSweep(w);
    Register(w, nullptr);
    if (news < 0)
        return false;
    std::string ignored;
    box->Finish(ignored);
    return true;
}

// A watcher's thread: sessions one after another until the watch stops (or the mailbox is to
// be polled), a failed one said once and tried again after RetryDelaySeconds.
void WatcherLoop(Watcher *w, const WatchSteps *steps, int minutes)
{
    int failures = 0;
    while (!Stopping(*w) && !w->polled) {
        std::string error;
        bool ok = Session(*w, *steps, minutes, failures, error);
        if (ok || Stopping(*w))
            continue;
        int delay = RetryDelaySeconds(++failures);
        if (failures == 1)
            Say(*w, *steps,
                "watching stopped: " + error + "; trying again in " + std::to_string(delay) +
                    " s, then less often (at most every 5 minutes)",
                true);
        std::unique_lock<std::mutex> hold(w->lock);
        w->woken.wait_for(hold, std::chrono::seconds(delay), [w] { return w->stop; });
    }
}

// True when the account is among those named, or none were.
bool Chosen(const std::vector<std::string> &chosen, const Account &a)
{
    return chosen.empty() || std::find(chosen.begin(), chosen.end(), a.name) != chosen.end();
}

// Starts a watcher for each mailbox of the chosen IMAP accounts.
std::vector<std::unique_ptr<Watcher>> StartWatchers(const SweepConfig &cfg,
                                                    const std::vector<std::string> &chosen,
                                                    int minutes, const WatchSteps &steps)
{
    std::vector<std::unique_ptr<Watcher>> watchers;
    for (const Account &a : cfg.accounts) {
        ServerUrl url;
        std::string error;
        if (!Chosen(chosen, a) || !ParseServerUrl(a.url, url, error) || !url.imap)
            continue;
        for (const std::string &mailbox : FoldersOf(a, url)) {
            watchers.emplace_back(new Watcher);
            Watcher &w = *watchers.back();
            w.account = &a;
            w.url = url;
            w.url.mailbox = mailbox;
            w.folder = a.folders.empty() ? "" : mailbox;
            w.thread = std::thread(WatcherLoop, &w, &steps, minutes);
        }
    }
    return watchers;
}

// Stops every watcher and waits for its thread to end.
void StopWatchers(std::vector<std::unique_ptr<Watcher>> &watchers)
{
    for (auto &w : watchers)
        Stop(*w);
    for (auto &w : watchers)
        w->thread.join();
    watchers.clear();
}

// Waits until the pipe is written to or ms pass (-1: no limit); empties the pipe.
void WaitForWake(int ms)
{
    struct pollfd p = {wakeFds[0], POLLIN, 0};
    if (poll(&p, 1, ms) > 0) {
        char buf[64];
        while (read(wakeFds[0], buf, sizeof buf) > 0) {
        }
    }
}

}  // namespace

void InstallSweepSignals()
{
    if (wakeFds[0] < 0 && pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        wakeFds[0] = wakeFds[1] = -1;
    struct sigaction sa = {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = OnReload;
    sigaction(SIGHUP, &sa, nullptr);
}

int StopSignal()
{
    return stopSignal;
}

int RetryDelaySeconds(int failuresInARow)
{
    int delay = 1;
    for (int i = 1; i < failuresInARow && delay < 300; ++i)
        delay *= 2;
    return std::min(delay, 300);
}

int Watch(SweepConfig &cfg, const std::vector<std::string> &chosen, int minutes,
          const WatchSteps &steps)
{
    int status = 0;
    // Sweeps each mailbox of the chosen accounts that no watcher waits for (a watcher sweeps its
    // own as its session opens, and again on news).
    auto sweepPolled = [&](const std::vector<std::unique_ptr<Watcher>> &watchers) {
        for (const Account &a : cfg.accounts) {
            if (StopSignal() || !Chosen(chosen, a))
                continue;
            bool watched = false;
            for (const auto &w : watchers)
                if (w->account == &a) {
                    watched = true;
                    if (w->polled && !StopSignal())
                        status |= steps.sweep(a, w->folder) != 0;
                }
            if (!watched)
                status |= steps.sweep(a, "") != 0;
        }
    };
    std::vector<std::unique_ptr<Watcher>> watchers = StartWatchers(cfg, chosen, minutes, steps);
    sweepPolled(watchers);
    auto interval = std::chrono::minutes(minutes);
    auto nextPoll = std::chrono::steady_clock::now() + interval;
    while (!StopSignal()) {
        if (reloadAsked) {
            reloadAsked = 0;
            StopWatchers(watchers);
            steps.reload(cfg);
            watchers = StartWatchers(cfg, chosen, minutes, steps);
            sweepPolled(watchers);
            nextPoll = std::chrono::steady_clock::now() + interval;
            continue;
        }
        for (auto &w : watchers)
            if (w->news.exchange(false) && !StopSignal())
                status |= steps.sweep(*w->account, w->folder) != 0;
        auto now = std::chrono::steady_clock::now();
        if (now >= nextPoll) {
            sweepPolled(watchers);
            nextPoll = std::chrono::steady_clock::now() + interval;
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextPoll - now);
        WaitForWake((int)std::min<long long>(left.count() + 1, 60 * 60 * 1000));
    }
    StopWatchers(watchers);
    return status;
}
