// Test helper: installs a sink of its own for the life of the object and keeps every
// text that reaches it, so tests compare the runtime's texts exactly.
#pragma once

#include "runtime/error_chain.h"

#include <mutex>
#include <string>
#include <vector>

class ErrorCapture {
  public:
    ErrorCapture() {
        NUVERR_SetLevel(0);
        NUVERR_SetSink(&ErrorCapture::collect, this);
    }
    ~ErrorCapture() { NUVERR_SetSink(nullptr, nullptr); }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    // The texts so far, and forget them.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> t;
        t.swap(texts_);
        return t;
    }

  private:
    static void collect(void* object, const char* text) {
        auto* self = static_cast<ErrorCapture*>(object);
        std::lock_guard lock(self->mutex_);
        self->texts_.emplace_back(text != nullptr ? text : "(null)");
    }

    std::mutex mutex_;
    std::vector<std::string> texts_;
};

using Texts = std::vector<std::string>;

// The before-initialization message of a module lock code.
inline std::string BeforeInit(const std::string& code) {
    return code + " : The function has been executed before initialization (or after finalization).";
}
