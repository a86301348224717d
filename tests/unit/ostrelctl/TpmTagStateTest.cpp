// The files the tag commands keep beneath the host root: the lock that
// serializes them and the record of a change under way.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ostrelctl/HostLock.h"
#include "ostrelctl/tpm/TpmTagJournal.h"
#include "support/HalvoMessage.h"
#include "support/TempTree.h"
#include "support/Unprivileged.h"

namespace {

using namespace std::chrono_literals;
using OstrelCtl::Hardware::EndTagChange;
using OstrelCtl::Hardware::PendingTagChange;
using OstrelCtl::Hardware::RecordTagChange;
using OstrelCtl::Hardware::TagBytes;
using OstrelCtl::Hardware::TagTarget;
using TestSupport::HalvoMessageOf;
using TestSupport::ScopedHost;
using TestSupport::TempTree;

// The tag commands' lock, as each of them takes it.
struct TagLock : OstrelCtl::Util::HostLock {
  // Every TagLock uses the same lock file and names its holder "Another TPM tag command" in the
  // timeout message.
  explicit TagLock(std::chrono::milliseconds wait = kDefaultWait)
      : HostLock(OstrelCtl::Util::kTpmTagLock, "Another TPM tag command", wait) {}
};

class TagStateTest : public ::testing::Test {
 protected:
  // Maps a host-relative path into the temporary tree.
  std::filesystem::path HostPath(const std::string &relative) const { return host_.Path() / relative; }

  TempTree host_;
  ScopedHost root_{host_.Path()};
};

TEST_F(TagStateTest, TheLockWaitsForItsHolderAndGivesUpAfterItsBound) {
  // Built in place inside an optional, so another thread can release it with reset.
  std::optional<TagLock> holder(std::in_place);
  // Taking the lock creates its file, and the directories above it, under the host root.
  EXPECT_TRUE(std::filesystem::is_regular_file(HostPath("run/rivivodoz/tpm.lock")));
  // Each TagLock opens the file anew, so it contends like another process.
  EXPECT_EQ(HalvoMessageOf([] { TagLock waiting(100ms); }),
            "Another TPM tag command still holds /run/rivivodoz/tpm.lock after 0.1 s of waiting; try again later");
  // Releases the holder after 50 ms, well inside the 30 s wait below, so that wait ends in
  // success.
  std::thread release([&holder] {
    std::this_thread::sleep_for(50ms);
    holder.reset();
  });
  EXPECT_EQ(HalvoMessageOf([] { TagLock waiting(30s); }), "(no error)");
  // Joined before holder goes out of scope.
  release.join();
}

// A reader without write access to /run (a monitoring agent) goes without the
// lock; a change may not.
TEST_F(TagStateTest, AReaderThatMayNotMakeTheLockGoesWithoutIt) {
  std::filesystem::create_directories(HostPath("run"));
  TestSupport::OpenToEveryone(host_.Path());
  // The death-test child drops privileges, so the test process keeps its own; the child reports on
  // stderr, and that output is matched against the expected line.
  EXPECT_EXIT(
      {
        TestSupport::BecomeUnprivileged();
        const bool without = !OstrelCtl::Util::HostLock::IfPermitted(OstrelCtl::Util::kTpmTagLock, "Another");
        std::fprintf(stderr, "without=%d change=%s\n", without, HalvoMessageOf([] { TagLock lock; }).c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "without=1 change=Cannot create /run/rivivodoz: Permission denied");
  // Where it may, a reader takes the lock and waits for a change to end.
  const TagLock change;
  // With a change holding the lock, a reader that may create the lock waits out its bound and
  // fails the way a change would.
  EXPECT_EQ(
      HalvoMessageOf([] { OstrelCtl::Util::HostLock::IfPermitted(OstrelCtl::Util::kTpmTagLock, "A change", 100ms); }),
      "A change still holds /run/rivivodoz/tpm.lock after 0.1 s of waiting; try again later");
}

TEST_F(TagStateTest, NeitherFileIsOpenedThroughALinkOrWaitedOnAsAFifo) {
  std::filesystem::create_directories(HostPath("run/rivivodoz"));
  std::filesystem::create_directories(HostPath("var/lib/rivivodoz"));
  const auto lock = [] { TagLock lock(100ms); };
  // Opening a FIFO can block until its other end is opened; the lock file is refused as not a
  // regular file instead.
  ASSERT_EQ(mkfifo(HostPath("run/rivivodoz/tpm.lock").c_str(), 0600), 0);
  EXPECT_EQ(HalvoMessageOf(lock), "Cannot open /run/rivivodoz/tpm.lock: not a regular file");
  ASSERT_EQ(mkfifo(HostPath("var/lib/rivivodoz/tpm-tag.journal").c_str(), 0600), 0);
  EXPECT_EQ(HalvoMessageOf(PendingTagChange), "Cannot read /var/lib/rivivodoz/tpm-tag.journal: not a regular file");

  std::filesystem::remove(HostPath("run/rivivodoz/tpm.lock"));
  // A link at the lock path fails with ELOOP, as a no-follow open does, and the link's target is
  // never created.
  std::filesystem::create_symlink(HostPath("elsewhere"), HostPath("run/rivivodoz/tpm.lock"));
  EXPECT_EQ(HalvoMessageOf(lock), std::string("Cannot open /run/rivivodoz/tpm.lock: ") + std::strerror(ELOOP));
  EXPECT_FALSE(std::filesystem::exists(HostPath("elsewhere")));
}

// The fields of an NV definition one by one: the structure has padding.
auto NvFields(const TPM2B_NV_PUBLIC &area) {
  // Only the first authPolicy.size bytes of the policy buffer count.
  const TPMS_NV_PUBLIC &nv = area.nvPublic;
  return std::tuple(nv.nvIndex, nv.nameAlg, nv.attributes, nv.dataSize,
                    std::vector<BYTE>(nv.authPolicy.buffer, nv.authPolicy.buffer + nv.authPolicy.size));
}

TEST_F(TagStateTest, ARecordedChangeReadsBackUntilItEnds) {
  EXPECT_EQ(PendingTagChange(), std::nullopt);
  TPM2B_NV_PUBLIC publicArea{};
  publicArea.nvPublic.nvIndex = OstrelCtl::Hardware::kTagIndex;
  publicArea.nvPublic.attributes = 0x00060002;
  publicArea.nvPublic.nameAlg = TPM2_ALG_SHA384;
  publicArea.nvPublic.dataSize = 3;
  publicArea.nvPublic.authPolicy.size = 2;
  publicArea.nvPublic.authPolicy.buffer[0] = 0xfe;
  publicArea.nvPublic.authPolicy.buffer[1] = 0x01;
  // A defined index with data, one with empty data, and an absent index; each record replaces the
  // one before.
  const TagTarget targets[] = {{publicArea, TagBytes{1, 2, 0xff}}, {publicArea, {}}, {std::nullopt, {}}};
  for (const TagTarget &target : targets) {
    RecordTagChange(target);
    const std::optional<TagTarget> pending = PendingTagChange();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->bytes, target.bytes);
    ASSERT_EQ(pending->publicArea.has_value(), target.publicArea.has_value());
    if (target.publicArea) {
      EXPECT_EQ(NvFields(*pending->publicArea), NvFields(*target.publicArea));
    }
  }
  // Ending the change removes the record.
  EndTagChange();
  EXPECT_EQ(PendingTagChange(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_empty(HostPath("var/lib/rivivodoz")));  // no temporary file left
}

TEST_F(TagStateTest, ARecordNotWrittenByTheCommandsIsRefused) {
  // The first line every journal must carry.
  const std::string header = "rivivodoz TPM tag journal 1\n";
  // A defined index of size 2, so its data must be four hex digits.
  const std::string defined = header + "index defined\nattributes 0x00061002\nname-algorithm 0x000b\nsize 2\npolicy \n";
  // Refusals in turn: no header, an unknown index state, a repeated line, data of the wrong length
  // or not in hex, data with no value, attributes over 32 bits, a size of 4096, and a file over
  // 8192 bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"", "not a TPM tag journal"},
      {"index absent\n", "not a TPM tag journal"},
      {header + "index gone\n", "bad index"},
      {header + "index absent\nindex absent\n", "malformed line"},
      {defined + "data abcdef\n", "bad data"},  // longer than the index
      {defined + "data abc\n", "bad data"},
      {defined + "data zz\n", "bad data"},
      {defined + "data\n", "malformed line"},
      {header + "index defined\nattributes 0x1ffffffff\nname-algorithm 0x000b\nsize 2\npolicy \ndata abcd\n",
       "bad attributes"},
      {header + "index defined\nattributes 0x00061002\nname-algorithm 0x000b\nsize 4096\npolicy \ndata \n", "bad size"},
      {header + std::string(9000, 'x'), "longer than 8192 bytes"},
  };
  for (const auto &[content, reason] : cases) {
    // Each case replaces the whole journal.
    host_.Write("var/lib/rivivodoz/tpm-tag.journal", content);
    EXPECT_EQ(HalvoMessageOf(PendingTagChange), "Cannot read /var/lib/rivivodoz/tpm-tag.journal: " + reason)
        << content.substr(0, 120);
  }
}

}  // namespace
