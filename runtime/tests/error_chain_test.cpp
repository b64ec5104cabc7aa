/*
 * Follows an error text down its chain: the player level passes it to the server manager level,
 * which calls its handler and then posts to the sink. Handlers and the sink write into a Log with
 * a stage name in front, so a test compares order, number and cut length of the deliveries in one
 * list. The handlers are process-wide state, which is why the fixture sets and clears them around
 * each test.
 */
#include "runtime/error_chain.h"
#include "runtime/server_manager.h"

#include "error_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Log {
    std::vector<std::string> lines;
};

// A null text is written as "(null)", so a test can tell a delivered null from no delivery.
void log_as(void* object, const char* text, const char* stage) {
    static_cast<Log*>(object)->lines.push_back(std::string(stage) + ":" +
                                               (text != nullptr ? text : "(null)"));
}
void kor_handler(void* object, const char* text) {
    log_as(object, text, "kor");
}
void player_handler(void* object, const char* text) {
    log_as(object, text, "player");
}
void sink(void* object, const char* text) {
    log_as(object, text, "sink");
}

class ErrorChain : public testing::Test {
  protected:
    void SetUp() override {
        NUVERR_SetLevel(0);
        NUVERR_SetSink(sink, &log);
        KOR_SetErrorHandler(kor_handler, &log);
        voqt_ResetErrorFunction();
    }
    // The log is a member of the fixture, so handlers left installed would point at a dead object
    // in the next test.
    void TearDown() override {
        KOR_SetErrorHandler(nullptr, nullptr);
        voqt_ResetErrorFunction();
        NUVERR_SetSink(nullptr, nullptr);
        NUVERR_SetLevel(0);
    }
    using Lines = std::vector<std::string>;
    Log log;
};

TEST_F(ErrorChain, EachStageDeliversToItsHandlerThenTheNext) {
    struct Case {
        const char* name;
        void (*post)();
        Lines expected;
    };
    const std::string s300(300, 'x');
    // The post functions are plain function pointers, made from lambdas that cannot capture. A
    // static string can be used in them without a capture.
    static std::string long_text;
    long_text = s300;
    const Case cases[] = {
        {"sink only",
         [] { NUVERR_Post("E2004090211 : NULL pointer is passed."); },
         {"sink:E2004090211 : NULL pointer is passed."}},
        {"server manager",
         [] { KOR_Error("1051001:KOR_SetCbSvr:too many server function"); },
         {"kor:1051001:KOR_SetCbSvr:too many server function",
          "sink:1051001:KOR_SetCbSvr:too many server function"}},
        {"server manager, null text", [] { KOR_Error(nullptr); }, {"kor:(null)"}},
        {"server manager, formatted", [] { KOR_ErrorF("%s (%d)", "x", 7); }, {"kor:x (7)", "sink:x (7)"}},
        {"server manager cuts to 127",
         [] { KOR_Error(long_text.c_str()); },
         {"kor:" + std::string(127, 'x'), "sink:" + std::string(127, 'x')}},
        {"player",
         [] { voqt_Error("E2005041230: VOQT handle is still active."); },
         {"kor:E2005041230: VOQT handle is still active.", "sink:E2005041230: VOQT handle is still active."}},
        {"player, null text", [] { voqt_Error(nullptr); }, {"kor:Error", "sink:Error"}},
        {"player, two parts",
         [] { voqt_Error2("E02110501 voqstmf_stat_exec: can't open ", "a.voq"); },
         {"kor:E02110501 voqstmf_stat_exec: can't open a.voq",
          "sink:E02110501 voqstmf_stat_exec: can't open a.voq"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by the rows, so each one must start empty.
        log.lines.clear();
        c.post();
        EXPECT_EQ(log.lines, c.expected);
    }
}

// Shows both limits with one text of 300 characters: the player handler gets 255, then the server
// manager level cuts to 127 before the sink, which is the same handler.
TEST_F(ErrorChain, PlayerHandlerGetsTwoHundredFiftyFiveCharacters) {
    Log player;
    voqt_SetErrorHandler(player_handler, &player); // also the sink from now on
    KOR_SetErrorHandler(nullptr, nullptr);
    const std::string text(300, 'y');
    voqt_Error(text.c_str());
    EXPECT_EQ(player.lines, (Lines{"player:" + std::string(255, 'y'), "player:" + std::string(127, 'y')}));
}

// As the encoder tool uses it: one function is the player handler and the sink, so
// a player-level text arrives twice and a lower-level one once.
TEST_F(ErrorChain, SetErrorHandlerMakesThePairTheSinkToo) {
    Log tool;
    // Without a handler at this level the text goes straight on to the sink.
    KOR_SetErrorHandler(nullptr, nullptr);
    voqt_SetErrorHandler(player_handler, &tool);
    voqt_Error("E2005060810 : Can not open file (a.voq).");
    NUVERR_Post("E2004090211 : NULL pointer is passed.");
    EXPECT_EQ(tool.lines, (Lines{"player:E2005060810 : Can not open file (a.voq).",
                                 "player:E2005060810 : Can not open file (a.voq).",
                                 "player:E2004090211 : NULL pointer is passed."}));
    // The fixture's sink was replaced, not added to, so its log stays empty.
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(ErrorChain, SinkLevelAndDefaultSink) {
    NUVERR_SetLevel(NUVERR_LEVEL_OFF);
    NUVERR_Post("dropped");
    // The level stops only the sink; the server manager handler is still called.
    KOR_Error("handler only");
    EXPECT_EQ(log.lines, Lines{"kor:handler only"});
    EXPECT_EQ(NUVERR_GetLevel(), NUVERR_LEVEL_OFF);
    NUVERR_SetLevel(0);
    // A null function selects the default sink, and the object passed with it is not used.
    NUVERR_SetSink(nullptr, &log); // the do-nothing sink
    NUVERR_Post("nowhere");
    EXPECT_EQ(log.lines, Lines{"kor:handler only"});
}

} // namespace
