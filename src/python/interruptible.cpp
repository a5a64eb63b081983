#include "python/interruptible.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "common/parallel.h"
#include "common/stop.h"
#include "python/numpy_api.h"
#include "python/py_ref.h"
#include "python/thread_limit.h"

namespace velmoraine::python {
namespace {

// How long the calling thread looks for the work's end before it sleeps.
constexpr std::chrono::microseconds spin_interval{50};

// Whether the calling thread is the interpreter's main thread, the only one that runs signal
// handlers. Asked of `threading`, the one authority on it (it follows a fork, for one).
bool on_main_thread() {
    PyRef threading(PyImport_ImportModule("threading"));
    PyRef main(threading ? PyObject_CallMethod(threading.get(), "main_thread", nullptr) : nullptr);
    PyRef ident(main ? PyObject_GetAttrString(main.get(), "ident") : nullptr);
    const unsigned long main_ident = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
    if (PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        return false;
    }
    return main_ident == PyThread_get_thread_ident();
}

}  // namespace

// The state one interruptible call shares between its calling thread and its work.
class CallSession {
public:
    StopToken token;

    // Whether the work runs on a thread of its own; set before that thread starts.
    void set_threaded(bool threaded) { threaded_ = threaded; }
    [[nodiscard]] bool threaded() const { return threaded_; }

    // What the calling thread runs at every poll, if anything.
    void set_on_poll(const std::function<bool()>& on_poll) { on_poll_ = &on_poll; }

    // Releases the lock; the session takes it back with take_lock().
    void release_lock() { state_ = PyEval_SaveThread(); }
    void take_lock() { PyEval_RestoreThread(state_); }

    // Keeps the exception now set as the call's own, and asks the work to stop.
    void keep_exception() {
        PyErr_Fetch(&type_, &value_, &traceback_);
        raised_ = true;
        token.request();
    }

    // With the lock held: the kept exception set again; false when there is one.
    bool restore_exception() {
        if (!raised_) {
            return true;
        }
        PyErr_Restore(type_, value_, traceback_);
        return false;
    }

    // Runs call under the lock, on this thread; the lock is released again afterwards.
    bool call_here(const std::function<bool()>& call) {
        take_lock();
        const bool ok = !raised_ && call();
        if (!ok && !raised_) {
            keep_exception();
        }
        release_lock();
        return ok;
    }

    // From the work's thread.
    bool call(const std::function<bool()>& call) {
        if (!threaded_) {
            return call_here(call);
        }
        std::unique_lock lock(mutex_);
        pending_ = &call;
        wake_.notify_all();
        wake_.wait(lock, [&] { return pending_ == nullptr; });
        return answer_;
    }

    void finish(std::exception_ptr error) {
        const std::lock_guard lock(mutex_);
        error_ = std::move(error);
        done_ = true;
        finished_.store(true, std::memory_order_release);
        wake_.notify_all();
    }

    // On the calling thread, without the lock: serves the work's calls and polls for signals
    // until the work is done.
    void wait() {
        // Most calls are short: a brief spin spares them the wake-up of a sleeping thread.
        const auto spin_end = std::chrono::steady_clock::now() + spin_interval;
        while (!finished_.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < spin_end) {
            std::this_thread::yield();
        }
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait_for(lock, poll_interval, [&] { return done_ || pending_ != nullptr; });
            if (pending_ != nullptr) {
                lock.unlock();
                const bool ok = call_here(*pending_);
                lock.lock();
                answer_ = ok;
                pending_ = nullptr;
                wake_.notify_all();
            }
            if (done_) {
                return;
            }
            if (!raised_) {
                lock.unlock();
                take_lock();
                // Off the main thread PyErr_CheckSignals() does nothing.
                if (PyErr_CheckSignals() != 0 || (*on_poll_ && !(*on_poll_)())) {
                    keep_exception();
                }
                release_lock();
                lock.lock();
            }
        }
    }

    void rethrow_error() const {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

private:
    bool threaded_ = false;
    const std::function<bool()>* on_poll_ = nullptr;
    PyThreadState* state_ = nullptr;
    bool raised_ = false;
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;

    std::mutex mutex_;
    std::condition_variable wake_;
    const std::function<bool()>* pending_ = nullptr;
    bool answer_ = false;
    bool done_ = false;
    std::atomic<bool> finished_{false};
    std::exception_ptr error_;
};

bool CallerThread::run(const std::function<bool()>& call) {
    return session_->call(call);
}

namespace {

// Runs work under the calling thread's limit, read when the call was dispatched.
void run_work(CallSession& session, std::size_t thread_limit,
              const std::function<void(CallerThread&)>& work) {
    std::exception_ptr error;
    try {
        const StopScope scope(&session.token);
        CallerThread caller(session);
        with_thread_limit(thread_limit, [&] { work(caller); });
    } catch (...) {
        error = std::current_exception();
    }
    session.finish(std::move(error));
}

// The thread that runs the main thread's work, started on first use and kept: a new thread
// per call would cost every small call the pool's set-up of a thread, about half a
// millisecond. It serves one call at a time; a call made while it is busy (from a signal
// handler or a callable run during another call) runs on the calling thread.
class WorkThread {
public:
    // The process's work thread; a child made by fork() starts its own.
    static WorkThread& instance() {
        static WorkThread* current = nullptr;
        static pid_t owner = 0;
        if (current == nullptr || owner != ::getpid()) {
            // Never destroyed: at exit, or in a forked child, the thread must not be joined.
            current = new WorkThread;
            owner = ::getpid();
        }
        return *current;
    }

    // Starts job unless the thread is busy; false then.
    bool try_start(std::function<void()> job) {
        const std::lock_guard lock(mutex_);
        if (busy_) {
            return false;
        }
        if (!thread_) {
            try {
                thread_.emplace([this] { serve(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        job_ = std::move(job);
        busy_ = true;
        has_job_.store(true, std::memory_order_release);
        wake_.notify_all();
        return true;
    }

    // Returns once the job started last has returned.
    void wait_idle() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !busy_; });
    }

private:
    WorkThread() = default;

    [[noreturn]] void serve() {
        while (true) {
            // Calls often come in quick succession: a brief spin spares the next one a wake-up.
            const auto spin_end = std::chrono::steady_clock::now() + spin_interval;
            while (!has_job_.load(std::memory_order_acquire) &&
                   std::chrono::steady_clock::now() < spin_end) {
                std::this_thread::yield();
            }
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return static_cast<bool>(job_); });
            std::function<void()> job = std::move(job_);
            job_ = nullptr;
            has_job_.store(false, std::memory_order_relaxed);
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            busy_ = false;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool busy_ = false;
    std::atomic<bool> has_job_{false};
    std::optional<std::thread> thread_;
};

}  // namespace

bool run_interruptible(const std::function<void(CallerThread&)>& work,
                       const std::function<bool()>& on_poll) {
    CallSession session;
    session.set_on_poll(on_poll);
    const std::size_t thread_limit = calling_thread_limit();
    WorkThread* worker = nullptr;
    std::optional<std::thread> own;
    // Set before the work starts, which reads it.
    session.set_threaded(true);
    if (on_main_thread()) {
        worker = &WorkThread::instance();
        if (!worker->try_start([&] { run_work(session, thread_limit, work); })) {
            worker = nullptr;
        }
    }
    if (worker == nullptr && on_poll) {
        // Only a call that shows its progress pays for a thread of its own.
        try {
            own.emplace([&] { run_work(session, thread_limit, work); });
        } catch (const std::system_error&) {
            own.reset();
        }
    }
    if (worker == nullptr && !own) {
        session.set_threaded(false);
    }
    session.release_lock();
    if (session.threaded()) {
        session.wait();
        if (worker != nullptr) {
            worker->wait_idle();
        } else {
            own->join();
        }
    } else {
        run_work(session, thread_limit, work);
    }
    session.take_lock();
    const bool finished = session.restore_exception();
    session.rethrow_error();
    return finished;
}

}  // namespace velmoraine::python
