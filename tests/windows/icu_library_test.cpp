// ICU's functions over the system's icu.dll, on a system without it (Wine has none): each call
// that takes a UErrorCode fails through it, leaving an error already set alone, and one without
// a UErrorCode stops the program with its name rather than jumping to address 0.

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/uidna.h>
#include <unicode/uregex.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <functional>
#include <string_view>

namespace {

// Runs the tests only where u_init fails. Skipping in SetUp keeps the test body from running,
// which matters because the calls below pass null objects that a real ICU is not meant to be
// given.
class IcuWithoutIcuDll : public ::testing::Test {
 protected:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    u_init(&status);
    if (U_SUCCESS(status)) GTEST_SKIP() << "this system has icu.dll";
  }
};

// The name only labels failures; the call also checks its own return value, so a test need look
// only at the error code.
struct IcuCall {
  std::string_view name;
  std::function<void(UErrorCode*)> call;
};

// Both tests below run this table, so the expected return values hold whether the error code
// starts clear or already set. They are the empty value of each type: null, 0 or false.
// uregex_start and uregex_end give -1 instead, because 0 is a valid position in a text.
const IcuCall kCallsWithAnErrorCode[] = {
    {"u_init", [](UErrorCode* status) { u_init(status); }},
    {"u_strFromUTF8WithSub",
     [](UErrorCode* status) {
       UChar out[4];
       EXPECT_EQ(u_strFromUTF8WithSub(out, 4, nullptr, "a", 1, 0xFFFD, nullptr, status), nullptr);
     }},
    {"u_strToUTF8WithSub",
     [](UErrorCode* status) {
       char out[4];
       EXPECT_EQ(u_strToUTF8WithSub(out, 4, nullptr, u"a", 1, 0xFFFD, nullptr, status), nullptr);
     }},
    {"uidna_openUTS46",
     [](UErrorCode* status) { EXPECT_EQ(uidna_openUTS46(UIDNA_DEFAULT, status), nullptr); }},
    {"uidna_nameToASCII",
     [](UErrorCode* status) {
       UChar out[4];
       UIDNAInfo info = UIDNA_INFO_INITIALIZER;
       EXPECT_EQ(uidna_nameToASCII(nullptr, u"a", 1, out, 4, &info, status), 0);
     }},
    {"uidna_nameToUnicode",
     [](UErrorCode* status) {
       UChar out[4];
       UIDNAInfo info = UIDNA_INFO_INITIALIZER;
       EXPECT_EQ(uidna_nameToUnicode(nullptr, u"a", 1, out, 4, &info, status), 0);
     }},
    {"uregex_open",
     [](UErrorCode* status) {
       UParseError parse_error{};
       // A length of -1 means that the pattern ends at its terminating zero.
       EXPECT_EQ(uregex_open(u"a+", -1, 0, &parse_error, status), nullptr);
     }},
    {"uregex_clone", [](UErrorCode* status) { EXPECT_EQ(uregex_clone(nullptr, status), nullptr); }},
    {"uregex_setText", [](UErrorCode* status) { uregex_setText(nullptr, u"a", 1, status); }},
    {"uregex_setTimeLimit", [](UErrorCode* status) { uregex_setTimeLimit(nullptr, 1, status); }},
    {"uregex_setStackLimit", [](UErrorCode* status) { uregex_setStackLimit(nullptr, 1, status); }},
    {"uregex_lookingAt",
     [](UErrorCode* status) { EXPECT_FALSE(uregex_lookingAt(nullptr, -1, status)); }},
    {"uregex_groupCount",
     [](UErrorCode* status) { EXPECT_EQ(uregex_groupCount(nullptr, status), 0); }},
    {"uregex_start", [](UErrorCode* status) { EXPECT_EQ(uregex_start(nullptr, 0, status), -1); }},
    {"uregex_end", [](UErrorCode* status) { EXPECT_EQ(uregex_end(nullptr, 0, status), -1); }},
    {"uset_applyIntPropertyValue",
     [](UErrorCode* status) {
       uset_applyIntPropertyValue(nullptr, UCHAR_GENERAL_CATEGORY_MASK, U_GC_ZS_MASK, status);
     }},
    {"uset_getItem",
     [](UErrorCode* status) {
       UChar32 first = 0;
       UChar32 last = 0;
       EXPECT_EQ(uset_getItem(nullptr, 0, &first, &last, nullptr, 0, status), 0);
     }},
};

TEST_F(IcuWithoutIcuDll, CallsWithAnErrorCodeFailThroughIt) {
  for (const IcuCall& icu_call : kCallsWithAnErrorCode) {
    // Set afresh for each call, since an error left by one would make the next appear to fail as
    // expected.
    UErrorCode status = U_ZERO_ERROR;
    icu_call.call(&status);
    EXPECT_EQ(status, U_MISSING_RESOURCE_ERROR) << icu_call.name;
  }
}

TEST_F(IcuWithoutIcuDll, AnErrorAlreadySetStays) {
  for (const IcuCall& icu_call : kCallsWithAnErrorCode) {
    // Differs from the U_MISSING_RESOURCE_ERROR that the calls set themselves, so overwriting it
    // would show. ICU's convention is that a function entered with a failed code does nothing,
    // which lets callers chain calls and check once at the end.
    UErrorCode status = U_ILLEGAL_ARGUMENT_ERROR;
    icu_call.call(&status);
    EXPECT_EQ(status, U_ILLEGAL_ARGUMENT_ERROR) << icu_call.name;
  }
}

TEST_F(IcuWithoutIcuDll, CallsWithoutAnErrorCodeStopWithTheirName) {
  // EXPECT_DEATH runs the call in a child process and matches the text against its standard error,
  // so this process survives to try the second function. Without an error code to fail through,
  // the message is the only sign of which function was called.
  EXPECT_DEATH(uset_openEmpty(), "uset_openEmpty called without ICU");
  EXPECT_DEATH(u_hasBinaryProperty(U'a', UCHAR_ID_START), "u_hasBinaryProperty called without ICU");
}

}  // namespace
