// The framework string's accessors with arguments inside and outside the text:
// outside, they clamp rather than throw or read beyond it.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <string>

#include "afx/cstring.h"

namespace {

// The call is held twice, as text for names and messages and as code to run; nothing ties the two,
// so change them together. The lambdas convert to the plain function pointer because they capture
// nothing.
struct SliceCase {
    const char* call;
    CString (*slice)(const CString&);
    std::string expected;
};
// GoogleTest finds this by argument-dependent lookup and shows the call for a case instead of the
// struct's raw bytes.
void PrintTo(const SliceCase& c, std::ostream* os) { *os << c.call; }

class Slices : public ::testing::TestWithParam<SliceCase> {};

// The text has 12 characters, so 11 is the last index inside it and 12 the first outside.
TEST_P(Slices, ClampToTheText) {
    const CString text("0123456789ab");
    EXPECT_EQ(GetParam().slice(text).str(), GetParam().expected);
}

// A negative start moves to 0 while the count stays whole: Mid(-3,5) gives five characters, not
// two. In Mid(1,INT_MAX) the sum of start and count does not fit an int, so the end cannot be
// found by plain int addition.
INSTANTIATE_TEST_SUITE_P(
    LeftAndMid, Slices,
    ::testing::Values(
        SliceCase{"Left(4)", [](const CString& s) { return s.Left(4); }, "0123"},
        SliceCase{"Left(0)", [](const CString& s) { return s.Left(0); }, ""},
        SliceCase{"Left(12)", [](const CString& s) { return s.Left(12); }, "0123456789ab"},
        SliceCase{"Left(13)", [](const CString& s) { return s.Left(13); }, "0123456789ab"},
        SliceCase{"Left(INT_MAX)", [](const CString& s) { return s.Left(INT_MAX); }, "0123456789ab"},
        SliceCase{"Left(-1)", [](const CString& s) { return s.Left(-1); }, ""},
        SliceCase{"Left(INT_MIN)", [](const CString& s) { return s.Left(INT_MIN); }, ""},
        SliceCase{"Mid(2,2)", [](const CString& s) { return s.Mid(2, 2); }, "23"},
        SliceCase{"Mid(10,2)", [](const CString& s) { return s.Mid(10, 2); }, "ab"},
        SliceCase{"Mid(10,5)", [](const CString& s) { return s.Mid(10, 5); }, "ab"},
        SliceCase{"Mid(1,INT_MAX)", [](const CString& s) { return s.Mid(1, INT_MAX); }, "123456789ab"},
        SliceCase{"Mid(12,1)", [](const CString& s) { return s.Mid(12, 1); }, ""},
        SliceCase{"Mid(13,1)", [](const CString& s) { return s.Mid(13, 1); }, ""},
        SliceCase{"Mid(INT_MAX,INT_MAX)", [](const CString& s) { return s.Mid(INT_MAX, INT_MAX); }, ""},
        SliceCase{"Mid(-3,5)", [](const CString& s) { return s.Mid(-3, 5); }, "01234"},
        SliceCase{"Mid(INT_MIN,2)", [](const CString& s) { return s.Mid(INT_MIN, 2); }, "01"},
        SliceCase{"Mid(4,-1)", [](const CString& s) { return s.Mid(4, -1); }, ""},
        SliceCase{"Mid(-1,-1)", [](const CString& s) { return s.Mid(-1, -1); }, ""}),
    [](const auto& param) {
        // Test names may hold only letters, digits and underscores, and must differ within the
        // suite: "Mid(-3,5)" becomes "Mid__3_5_". Calls that differ only in punctuation would
        // clash.
        std::string name;
        for (char c : std::string(param.param.call)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(CStringGetAt, GivesTheCharacterInsideAndNulOutside) {
    const CString text("ab");
    const struct {
        int index;
        char expected;
    } cases[] = {{0, 'a'}, {1, 'b'}, {2, '\0'}, {3, '\0'}, {-1, '\0'}, {INT_MAX, '\0'}, {INT_MIN, '\0'}};
    // The index goes into the message because the loop shares one expectation.
    for (const auto& c : cases) EXPECT_EQ(text.GetAt(c.index), c.expected) << "GetAt(" << c.index << ")";
    // In an empty string even index 0 is outside.
    EXPECT_EQ(CString().GetAt(0), '\0');
}

}  // namespace
