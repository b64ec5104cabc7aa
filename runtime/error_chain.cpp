// The three stages of the error chain. Each stage's text buffer is a local of the
// call, so posts from several threads, and posts made by a handler, cannot spoil
// each other's text.
#include "runtime/error_chain.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Passes an error text from the player stage through the server manager stage to the sink, calling
// the handler set at each. The handlers are shared globals; a stage copies its pair out under the
// pair's lock and calls it after the lock is released, so a handler can post or install handlers
// without deadlock. The sink always holds a function, so it is called untested, while the other
// two stages test for null.
void ignore_text(void*, const char*) {}

// A (function, object) pair that is read and replaced as one.
class HandlerPair {
  public:
    constexpr explicit HandlerPair(NuvErrorFunc func) : func_(func) {}
    void set(NuvErrorFunc func, void* object) {
        std::lock_guard lock(mutex_);
        func_ = func;
        object_ = object;
    }
    void get(NuvErrorFunc& func, void*& object) {
        std::lock_guard lock(mutex_);
        func = func_;
        object = object_;
    }

  private:
    std::mutex mutex_;
    NuvErrorFunc func_;
    void* object_ = nullptr;
};

HandlerPair g_sink{ignore_text};
std::atomic<std::int32_t> g_sink_level{0};
HandlerPair g_kor_handler{nullptr};
HandlerPair g_player_handler{nullptr};

// Copies at most size - 1 characters and terminates.
void copy_cut(char* out, std::size_t size, const char* text) {
    std::size_t n = std::strlen(text);
    // size must be at least 1, or size - 1 wraps. With size 128, a 200-character text gives n =
    // 127 and the terminator lands in out[127].
    if (n > size - 1) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

void kor_deliver(const char* text) {
    NuvErrorFunc func;
    void* object;
    g_kor_handler.get(func, object);
    if (func != nullptr) func(object, text);
    if (text != nullptr) NUVERR_Post(text);
}

} // namespace

void NUVERR_Post(const char* text) {
    // Only this one level mutes the sink; any other value lets every text through.
    if (g_sink_level.load(std::memory_order_acquire) == NUVERR_LEVEL_OFF) return;
    NuvErrorFunc func;
    void* object;
    g_sink.get(func, object);
    func(object, text);
}

void NUVERR_SetSink(NuvErrorFunc func, void* object) {
    // Keeps the sink's function non-null, which NUVERR_Post relies on.
    g_sink.set(func != nullptr ? func : ignore_text, object);
}

void NUVERR_SetLevel(std::int32_t level) {
    g_sink_level.store(level, std::memory_order_release);
}

std::int32_t NUVERR_GetLevel() {
    return g_sink_level.load(std::memory_order_acquire);
}

void KOR_Error(const char* text) {
    if (text == nullptr) {
        kor_deliver(nullptr);
        return;
    }
    char buffer[KOR_ERROR_TEXT_SIZE];
    copy_cut(buffer, sizeof buffer, text);
    kor_deliver(buffer);
}

void KOR_ErrorF(const char* format, ...) {
    char buffer[KOR_ERROR_TEXT_SIZE] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    kor_deliver(buffer);
}

void KOR_SetErrorHandler(NuvErrorFunc func, void* object) {
    g_kor_handler.set(func, object);
}

void voqt_Error(const char* text) {
    char buffer[VOQT_ERROR_TEXT_SIZE];
    copy_cut(buffer, sizeof buffer, text != nullptr ? text : "Error");
    NuvErrorFunc func;
    void* object;
    g_player_handler.get(func, object);
    if (func != nullptr) func(object, buffer);
    // The smaller buffer there cuts again: a 200-character text reaches the player handler whole,
    // but later stages get 127 characters.
    KOR_Error(buffer);
}

void voqt_Error2(const char* first, const char* second) {
    char joined[VOQT_ERROR_TEXT_SIZE];
    // A null half counts as empty, so two nulls report an empty text, not "Error".
    std::snprintf(joined, sizeof joined, "%s%s", first != nullptr ? first : "",
                  second != nullptr ? second : "");
    voqt_Error(joined);
}

void voqt_ErrorHandler(void*, const char* text) {
    voqt_Error(text);
}

void voqt_SetErrorHandler(NuvErrorFunc func, void* object) {
    g_player_handler.set(func, object);
    NUVERR_SetSink(func, object);
}

void voqt_ResetErrorFunction() {
    // The sink stays as it is, so a function installed through voqt_SetErrorHandler still receives
    // texts there.
    g_player_handler.set(nullptr, nullptr);
}
