// The registry of secrets read by one thread while others hold and watch secrets: the answers of
// transfers are screened on their own threads while the window's thread starts and ends a
// payment's hold. Every snapshot sees each secret whole or not at all. Run under ThreadSanitizer
// as well, which finds an unlocked read at once; under AddressSanitizer the lists' reallocation
// under a reader shows as a read of freed memory.
#include "framework/app/SecretRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zenolo;

TEST(SecretRegistry, SnapshotsTakenWhileOtherThreadsHoldAndWatchSeeWholeSecrets)
{
    constexpr int kRounds = 4000;
    const std::wstring card = L"4111111111111111";
    const std::wstring code = L"739";
    const std::wstring password = L"s3cret-Passw0rd";
    std::atomic<bool> done{false};

    std::thread holder([&] {
        for (int round = 0; round < kRounds; ++round) {
            // Several at once, so the registry's list grows and moves while it is read.
            std::vector<std::unique_ptr<SecretRegistry::Hold>> holds;
            for (int i = 0; i < 8; ++i)
                holds.push_back(std::make_unique<SecretRegistry::Hold>(
                    i % 2 ? SecretKind::CardCode : SecretKind::CardNumber, i % 2 ? code : card));
        }
    });
    std::thread watcher([&] {
        std::vector<std::wstring> fields(8, password);
        for (int round = 0; round < kRounds; ++round) {
            for (const std::wstring &field : fields)
                SecretRegistry::Watch(SecretKind::Password, &field);
            for (const std::wstring &field : fields)
                SecretRegistry::Unwatch(&field);
        }
    });
    std::thread reader([&] {
        while (!done) {
            const SecretList list = SecretRegistry::Snapshot();
            for (const KnownSecret &secret : list.items()) {
                const std::wstring &expected = secret.kind == SecretKind::CardNumber ? card
                                               : secret.kind == SecretKind::CardCode ? code
                                                                                      : password;
                ASSERT_EQ(secret.text, expected);
            }
        }
    });
    holder.join();
    watcher.join();
    done = true;
    reader.join();
    EXPECT_TRUE(SecretRegistry::Snapshot().empty());
}
