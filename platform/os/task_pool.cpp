#include "platform/os/task_pool.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

namespace sondrel::os {

TaskPool::TaskPool(int threads) {
    const int helpers = std::max(threads, 1) - 1;
    workers_.reserve(static_cast<std::size_t>(helpers));
    for (int i = 0; i < helpers; ++i) {
        try {
            workers_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // The system gives no more threads (a process limit): the job runs on those
            // that started, as it would with a smaller pool.
            break;
        }
    }
}

TaskPool::~TaskPool() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

void TaskPool::Run(int n, Call call, void* part, Call beside, void* beside_part, bool help) {
    if (workers_.empty() || n <= 0 || (n == 1 && beside == nullptr)) {
        for (int i = 0; i < n; ++i)
            call(part, i);
        if (beside != nullptr) beside(beside_part, 0);
        return;
    }
    {
        // A job's fields change only while no worker is taking parts: one that woke late
        // for the previous job must have left it first.
        std::unique_lock<std::mutex> guard(lock_);
        done_.wait(guard, [this] { return active_ == 0; });
        call_ = call;
        part_ = part;
        count_ = n;
        remaining_.store(n, std::memory_order_relaxed);
        next_.store(0, std::memory_order_relaxed);
        ++generation_;
    }
    wake_.notify_all();
    if (beside != nullptr) beside(beside_part, 0);
    if (beside == nullptr || help) TakeParts();
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [this] { return remaining_.load(std::memory_order_acquire) == 0; });
}

void TaskPool::RunPair(void* pool, void (*work)(void* argument, int which), void* argument) {
    auto second = [work, argument](int) { work(argument, 1); };
    auto first = [work, argument] { work(argument, 0); };
    static_cast<TaskPool*>(pool)->ForEachBeside(1, second, first);
}

void TaskPool::RunEach(void* pool, int n, void (*work)(void* argument, int i), void* argument) {
    auto part = [work, argument](int i) { work(argument, i); };
    static_cast<TaskPool*>(pool)->ForEach(n, part);
}

void TaskPool::TakeParts() {
    for (;;) {
        const int i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= count_) return;
        call_(part_, i);
        // The last part wakes the caller; the lock orders the wake after its wait began.
        if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> guard(lock_);
            done_.notify_all();
        }
    }
}

void TaskPool::Work() {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            ++active_;
        }
        TakeParts();
        std::lock_guard<std::mutex> guard(lock_);
        if (--active_ == 0) done_.notify_all();
    }
}

int ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

} // namespace sondrel::os
