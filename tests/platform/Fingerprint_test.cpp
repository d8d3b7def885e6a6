// Keyed fingerprints: equal data gives equal prints, any change another, and the print is not
// the plain digest of the data (it depends on the process's own key).

#include "platform/crypto/Fingerprint.h"

#include <gtest/gtest.h>

using namespace zenolo;

TEST(Fingerprint, TellsEqualFromChangedData)
{
    const std::string a = Fingerprint("ccNum=\"4111111111111111\"");
    ASSERT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(Fingerprint("ccNum=\"4111111111111111\""), a);
    EXPECT_NE(Fingerprint("ccNum=\"4111111111111112\""), a);
    EXPECT_NE(Fingerprint(""), a);
    // Not SHA-256 of the text alone: the key of the process is in it.
    EXPECT_NE(Fingerprint(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
