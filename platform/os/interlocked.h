// Interlocked operations on plain 32-bit integers shared between threads (flags and
// counters in fixed records). Each returns the value named in its comment.
#pragma once

#include <atomic>
#include <cstdint>

namespace sondrel::os {

// The new value.
inline std::int32_t interlocked_increment(std::int32_t* target) {
    return std::atomic_ref<std::int32_t>(*target).fetch_add(1, std::memory_order_acq_rel) + 1;
}

// The new value.
inline std::int32_t interlocked_decrement(std::int32_t* target) {
    return std::atomic_ref<std::int32_t>(*target).fetch_sub(1, std::memory_order_acq_rel) - 1;
}

// The value before the addition.
inline std::int32_t interlocked_exchange_add(std::int32_t* target, std::int32_t value) {
    return std::atomic_ref<std::int32_t>(*target).fetch_add(value, std::memory_order_acq_rel);
}

// The value before the exchange.
inline std::int32_t interlocked_exchange(std::int32_t* target, std::int32_t value) {
    return std::atomic_ref<std::int32_t>(*target).exchange(value, std::memory_order_acq_rel);
}

// The value before the call; the exchange happened when it equals comparand.
inline std::int32_t interlocked_compare_exchange(std::int32_t* target, std::int32_t exchange,
                                                 std::int32_t comparand) {
    std::atomic_ref<std::int32_t>(*target).compare_exchange_strong(comparand, exchange,
                                                                   std::memory_order_acq_rel);
    return comparand;
}

// A plain read that is ordered with the operations above.
inline std::int32_t interlocked_read(const std::int32_t* target) {
    return std::atomic_ref<const std::int32_t>(*target).load(std::memory_order_acquire);
}

} // namespace sondrel::os
