// A fixed set of worker threads that runs the parts of one job side by side: ForEach hands
// out the indices 0..n-1 to the workers and the calling thread, and returns when every part
// has run. Nothing allocates per call, and the threads sleep between jobs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace sondrel::os {

class TaskPool {
  public:
    // threads: how many run a job at once, the calling thread included (at least 1; 1
    // starts no thread and ForEach runs everything on the caller). Threads() may be fewer
    // when the system refuses to start more.
    explicit TaskPool(int threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    [[nodiscard]] int Threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs part(i) for every i in [0, n) and returns when all have returned. Parts must not
    // call ForEach of the same pool.
    template <typename Part> void ForEach(int n, Part& part) {
        Run(n, CallOf<Part>, &part, nullptr, nullptr, false);
    }
    // As ForEach, but the calling thread runs beside() instead of taking parts (with no
    // worker thread, it runs the parts first); returns when both have returned. For work
    // that feeds on what the parts make while they run.
    template <typename Part, typename Beside> void ForEachBeside(int n, Part& part, Beside& beside) {
        Run(
            n, CallOf<Part>, &part, [](void* b, int) { (*static_cast<Beside*>(b))(); }, &beside, false);
    }
    // As ForEachBeside, but once beside() has returned the calling thread takes the parts that
    // are left. For work of its own that is shorter than the job (reading the next job's input).
    template <typename Part, typename Beside> void ForEachBesideThenHelp(int n, Part& part, Beside& beside) {
        Run(
            n, CallOf<Part>, &part, [](void* b, int) { (*static_cast<Beside*>(b))(); }, &beside, true);
    }

    // Runs work(argument, 1) on a worker of `pool` (a TaskPool) while the calling thread runs
    // work(argument, 0), and returns when both have returned; without a worker the two run one
    // after the other on the caller. The shape of the stream encoder's channel runner.
    static void RunPair(void* pool, void (*work)(void* argument, int which), void* argument);
    // ForEach of `pool` (a TaskPool) over work(argument, i) for i in [0, n).
    static void RunEach(void* pool, int n, void (*work)(void* argument, int i), void* argument);

  private:
    using Call = void (*)(void*, int);
    template <typename Part> static void CallOf(void* p, int i) { (*static_cast<Part*>(p))(i); }
    void Run(int n, Call call, void* part, Call beside, void* beside_part, bool help);
    void Work();
    // Takes parts until none is left.
    void TakeParts();

    std::vector<std::thread> workers_;
    std::mutex lock_;
    std::condition_variable wake_; // a new job, or the end
    std::condition_variable done_; // the last part of a job has returned
    // Under lock_; the job's call, part and count change only while active_ is 0.
    std::uint64_t generation_ = 0; // counts jobs
    int active_ = 0;               // workers taking parts of the current job
    bool stop_ = false;
    Call call_ = nullptr;
    void* part_ = nullptr;
    int count_ = 0;
    std::atomic<int> next_{0};      // the next part to take
    std::atomic<int> remaining_{0}; // parts of the job that have not returned
};

// The number of processors this process may run on (at least 1).
[[nodiscard]] int ProcessorCount();

} // namespace sondrel::os
