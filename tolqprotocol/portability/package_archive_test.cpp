/*
 * Exports a small story package, reads the archive back and imports it again, checking both
 * results and refusals. The fixture builds one package and one scratch folder, and the archive
 * tests start from them. Crafted archives come from taking a good export apart with ReadZip,
 * changing its manifest or entries, and writing them back with WriteZip. File system wrappers that
 * change a file, record calls or fail a chosen sync are installed for one block around the call
 * under test, so the checks after that block run without them. The checks compare whole error
 * messages where these are predictable, and look for leftover staging files after failures.
 */
#include "tolqprotocol/portability/package_archive.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <functional>
#include <set>

#include "base/child.h"
#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "base/format.h"
#include "base/forwarding_fs_testing.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/object_names.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/portability/portability_testing.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

using porttest::Leftovers;

const std::string kAudio = "assets/character/anna/audio/take.wav";
const std::string kAnalysis = "analysis/scene/scene_01ARZ3NDEKTSV4RRFFQ69G5FAV.json";

// One entry of a crafted archive.
struct Entry {
  // A name ending in "/" makes WriteZip add a directory entry, and data is then ignored.
  std::string name;
  std::string data;
  zip_uint8_t opsys = ZIP_OPSYS_DOS;
  // With ZIP_OPSYS_UNIX the upper 16 bits hold the Unix mode, which is how an entry can claim to
  // be a symbolic link. ReadZip does not fill opsys or attr, so entries read back carry these
  // defaults.
  zip_uint32_t attr = 0;
};

// The entries must outlive the call to zip_close: zip_source_buffer keeps a pointer to e.data (its
// last argument, 0, leaves ownership here), and libzip reads the bytes when it closes the archive.
// A failed ASSERT returns from this helper alone; the calling test goes on.
void WriteZip(const std::string& path, const std::vector<Entry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const Entry& e : entries) {
    zip_int64_t idx;
    if (e.name.ends_with("/")) {
      idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      // Without an overwrite flag libzip refuses a name already in the archive, so this helper
      // cannot write the same entry twice.
      idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    }
    ASSERT_GE(idx, 0) << e.name << ": " << zip_strerror(za);
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, e.opsys, e.attr);
  }
  ASSERT_EQ(zip_close(za), 0);
}

// Entries come back in archive order, so index 0 is the first entry of the file. An archive that
// does not open records a test failure and gives an empty vector.
std::vector<Entry> ReadZip(const std::string& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr);
  std::vector<Entry> out;
  if (za == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    Entry e{st.name, std::string(st.size, '\0')};
    zip_file_t* f = zip_fopen_index(za, i, 0);
    zip_fread(f, e.data.data(), st.size);
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  // Discarding closes the archive without writing anything back.
  zip_discard(za);
  return out;
}

// Reads a little-endian number: the bytes 50 4b give 0x4b50. The casts to uint8_t keep a byte of
// 0x80 or more from being sign-extended into the high bits.
uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
// The high half is widened to uint32_t before the shift, since a value of 0x8000 or more shifted
// by 16 would overflow an int.
uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16; }

// A package at its second change, with an audio asset, an analysis, a
// format marker, and files that never travel.
class ArchiveTest : public ::testing::Test {
 protected:
  // The story files and the audio go through a commit; the analysis, the format marker and the
  // files after them are written straight into the folder. A failed ASSERT here makes gtest skip
  // the test body.
  void SetUp() override {
    pkg_.Import();
    std::map<std::string, std::string> files = txntest::StoryFiles();
    files[kAudio] = std::string(70000, 'w');
    ASSERT_TRUE(commitExistingStoryDataWithPreparedActionAtBase(base::Background(), pkg_.root(), files, {},
                                                                std::nullopt, 0, {},
                                                                txntest::Template(2, "authoredEdit"), nullptr)
                    .ok());
    pkg_.Write(kAnalysis, "{\"summary\": \"coffee\"}\n");
    // Generation 2 is what the manifest must report, and also the newest generation this reader
    // takes, so a crafted 3 is refused.
    pkg_.Write("history/format.json", "{\"schemaVersion\":\"tolq.package-format.v1\",\"generation\":2}");
    pkg_.Write("editing.json", "{}");
    pkg_.Write("layouts/a.json", "{}");
    pkg_.Write("feedback/state.json", "{}");
    pkg_.Write(".gitignore", "x\n");
    pkg_.Write(".git/config", "[core]\n");
    // This file and the .keep below lie inside exported folders, so they are left out by rules on
    // the path itself and not by the choice of top-level folders.
    pkg_.Write("story/.DS_Store", "x");
    pkg_.Write("history/transactions/.keep", "");
  }
  std::string Archive(const std::string& name = "film.zip") { return dir_.path() + "/" + name; }
  // Returns the whole archive as bytes, so that tests can compare two exports or look into the raw
  // zip records. Exporting again under the same name replaces the earlier archive.
  std::string Export(const std::string& name = "film.zip") {
    base::Error err = ExportPackage(base::Background(), pkg_.root(), Archive(name));
    EXPECT_FALSE(err) << err.message();
    return *base::ReadFile(Archive(name));
  }
  txntest::Package pkg_;
  base::ScopedTempDir dir_;
};

TEST_F(ArchiveTest, TwoExportsAreByteIdenticalWithTheFixedEntryProperties) {
  const std::string a = Export("a.zip");
  const std::string b = Export("b.zip");
  EXPECT_EQ(a, b);
  EXPECT_TRUE(Leftovers(dir_.path(), ".tolqz-").empty());
  struct stat st;
  ASSERT_EQ(::stat(Archive("a.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<Entry> entries = ReadZip(Archive("a.zip"));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].name, "export-manifest.json");
  ExportManifest m;
  ASSERT_FALSE(jsonx::Unmarshal(entries[0].data, &m));
  // Decoding and encoding again must give the stored bytes, so the entry may hold nothing that
  // ExportManifest does not carry.
  EXPECT_EQ(*jsonx::Marshal(m), entries[0].data);  // compact
  EXPECT_EQ(m.generation, 2);
  std::vector<std::string> names;
  // The manifest does not list itself, so entry i of the archive answers to files[i - 1].
  for (size_t i = 1; i < entries.size(); ++i) {
    names.push_back(entries[i].name);
    EXPECT_EQ(m.files[i - 1].path, entries[i].name);
    EXPECT_EQ(m.files[i - 1].digest, base::DigestText(entries[i].data));
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // The search matches anywhere in the name, so ".git" covers both ".gitignore" and ".git/config".
  for (const std::string& n : names) {
    for (const char* never : {"editing.json", "layouts/", "feedback/", ".git", ".DS_Store", "history/transactions",
                              "story-transaction.lock"}) {
      EXPECT_EQ(n.find(never), std::string::npos) << n;
    }
  }
  EXPECT_NE(std::find(names.begin(), names.end(), kAnalysis), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), kAudio), names.end());

  // Every central directory record: made on DOS, Deflate, no time or date,
  // no extra field, no attributes; each local header too.
  const size_t eocd = a.rfind(std::string("PK\x05\x06", 4));
  // The search runs from the end because the end record closes the archive, while the same four
  // bytes could turn up by chance in compressed data.
  ASSERT_NE(eocd, std::string::npos);
  // In the end record, offset 16 holds where the central directory starts and offset 10 how many
  // records it has.
  size_t at = U32(a, eocd + 16);
  const uint16_t count = U16(a, eocd + 10);
  EXPECT_EQ(count, entries.size());
  for (uint16_t i = 0; i < count; ++i) {
    // A wrong step from the previous record would land on other bytes, so a missing signature ends
    // the test before they are read as fields.
    ASSERT_EQ(U32(a, at), 0x02014b50u);
    EXPECT_EQ(U16(a, at + 4) >> 8, 0);  // version made by: DOS
    EXPECT_EQ(U16(a, at + 10), 8);      // Deflate
    EXPECT_EQ(U16(a, at + 12), 0);      // time
    EXPECT_EQ(U16(a, at + 14), 0);      // date
    EXPECT_EQ(U16(a, at + 30), 0);      // extra field length
    EXPECT_EQ(U32(a, at + 38), 0u);     // external attributes
    // The local header has no "made by" field, so time, date and extra length sit two bytes
    // earlier than in the central record: 10, 12 and 28 instead of 12, 14 and 30.
    const size_t local = U32(a, at + 42);
    EXPECT_EQ(U16(a, local + 10), 0);
    EXPECT_EQ(U16(a, local + 12), 0);
    EXPECT_EQ(U16(a, local + 28), 0);
    // A record is 46 fixed bytes followed by name, extra field and comment. For
    // "export-manifest.json" (20 bytes) with neither of the others, the step is 46 + 20 = 66.
    at += 46 + U16(a, at + 28) + U16(a, at + 30) + U16(a, at + 32);
  }

  // Debian's unzip agrees: the manifest first, no directory entries.
  base::ChildSpec spec;
  // Needs unzip to be installed; without it the run fails and so does the test.
  spec.argv = {"unzip", "-l", Archive("a.zip")};
  base::ChildRun run;
  ASSERT_FALSE(base::RunChild(base::Background(), spec, &run)) << run.err;
  std::vector<std::string> listed;
  std::string_view out = run.out;
  while (!out.empty()) {
    const size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    // A last line without a newline uses up the rest of the output, which ends the loop.
    out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
    // The name is what follows the last space, which works while no exported path contains a
    // space. Heading and total lines lack the zero time and are passed over.
    const size_t last = line.rfind(' ');
    // Every entry shows the zero time.
    if (line.find("1980-00-00 00:00") != std::string_view::npos) listed.emplace_back(line.substr(last + 1));
  }
  ASSERT_EQ(listed.size(), entries.size()) << run.out;
  EXPECT_EQ(listed[0], "export-manifest.json");
  for (const std::string& n : listed) EXPECT_FALSE(n.ends_with("/")) << n;
}

TEST_F(ArchiveTest, ARoundTripGivesTheSameCommittedRead) {
  Export();
  const std::string dest = dir_.path() + "/copy";
  base::Error err = ImportPackage(base::Background(), Archive(), dest);
  ASSERT_FALSE(err) << err.message();
  base::Result<CommittedStoryData> source = ReadCommittedStoryData(base::Background(), pkg_.root());
  base::Result<CommittedStoryData> copy = ReadCommittedStoryData(base::Background(), dest);
  ASSERT_TRUE(source.ok() && copy.ok());
  EXPECT_EQ(copy->files, source->files);
  EXPECT_EQ(copy->change, source->change);
  // The analysis was not among the files given to the commit, so its bytes are compared on disk as
  // well.
  EXPECT_EQ(*base::ReadFile(dest + "/" + kAnalysis), *base::ReadFile(pkg_.Path(kAnalysis)));
  EXPECT_FALSE(std::filesystem::exists(dest + "/editing.json"));
  struct stat st;
  ASSERT_EQ(::stat((dest + "/" + kAnalysis).c_str(), &st), 0);
  // The archive carries no permission bits, so these modes are set by the import and do not come
  // from the source package.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(Leftovers(dir_.path(), ".tolq-import-").empty());
  // Import onto an existing path is refused before the archive is opened.
  err = ImportPackage(base::Background(), dir_.path() + "/no-such.zip", dest);
  ASSERT_TRUE(err);
  // The archive named here does not exist, so this error shows that the destination was checked
  // before the archive was opened.
  EXPECT_TRUE(base::Is(err, ErrAlreadyExists()));
}

// Edits the analysis file when export opens it for the copy, after the
// manifest has recorded it.
class EditOnSecondOpen : public base::ForwardingFileSystem {
 public:
  EditOnSecondOpen(const std::string& path) : ForwardingFileSystem(base::PosixFs()), path_(path) {}
  base::Result<base::File> Open(const std::string& path, int flags, mode_t mode) override {
    // The counter moves just for the watched path, because && stops at a different one. The first
    // open is the one that records size and digest, the second the one that copies.
    if (path == path_ && ++opens_ == 2) {
      // Goes to the base class, so this open is not counted. The new text is three bytes shorter
      // ("tea" for "coffee"), so size and digest both differ from the manifest, and the open below
      // then reads the changed file.
      base::Result<base::File> f = ForwardingFileSystem::Open(path, O_WRONLY | O_TRUNC, 0);
      if (f.ok()) {
        (void)WriteAll(*f, "{\"summary\": \"tea\"}\n");
        (void)Close(*f);
      }
    }
    return ForwardingFileSystem::Open(path, flags, mode);
  }

 private:
  std::string path_;
  int opens_ = 0;
};

TEST_F(ArchiveTest, AnExportDuringWhichAnAnalysisChangesFails) {
  // Puts a good archive in place first, so that the test can tell whether the failed export
  // touched it.
  Export();
  const std::string before = *base::ReadFile(Archive());
  EditOnSecondOpen fs(pkg_.Path(kAnalysis));
  base::Error err;
  {
    base::ScopedFileSystemForTesting use(fs);
    err = ExportPackage(base::Background(), pkg_.root(), Archive());
  }
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, ErrChanged()));
  EXPECT_EQ(err.message(), "tolq: export " + kAnalysis + ": tolq: document changed since it was loaded");
  EXPECT_EQ(*base::ReadFile(Archive()), before);  // the earlier archive stays
  EXPECT_TRUE(Leftovers(dir_.path(), ".tolqz-").empty());
}

TEST_F(ArchiveTest, FilesThatCannotBeExported) {
  // The refusal names the link inside the package, not the file it points to.
  ASSERT_EQ(::symlink("/etc/hostname", pkg_.Path("analysis/link").c_str()), 0);
  base::Error err = ExportPackage(base::Background(), pkg_.root(), Archive());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "tolq: document does not conform: analysis/link is not a regular file and cannot be exported");
  ::unlink(pkg_.Path("analysis/link").c_str());
  // The link has to be gone by now, or the export could stop at it again and not reach the pointer
  // file.
  pkg_.Write("analysis/pointer.bin", std::string(kGitLFSVersionLine) + "\noid sha256:00\nsize 3\n");
  err = ExportPackage(base::Background(), pkg_.root(), Archive());
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, ErrLFSPointer()));
  EXPECT_TRUE(err.message().ends_with(": analysis/pointer.bin")) << err.message();
  EXPECT_FALSE(std::filesystem::exists(Archive()));
  // A package on which Import() was not called has no committed change to export.
  txntest::Package empty;
  err = ExportPackage(base::Background(), empty.root(), Archive());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "tolq: package has no committed v3 activity");
}

TEST_F(ArchiveTest, CraftedArchivesAreRefusedAndLeaveNothing) {
  Export();
  const std::vector<Entry> good = ReadZip(Archive());
  ExportManifest manifest;
  ASSERT_FALSE(jsonx::Unmarshal(good[0].data, &manifest));
  auto encode = [](const ExportManifest& m) { return *jsonx::Marshal(m); };
  // Builds a complete archive from copies of the good manifest and files. The manifest is encoded
  // after the change has run, so edits to it reach the archive, but nothing adjusts it to edits of
  // the files: a case that needs both to agree must change both.
  auto with = [&](std::function<void(ExportManifest&, std::vector<Entry>&)> change) {
    ExportManifest m = manifest;
    std::vector<Entry> files(good.begin() + 1, good.end());
    change(m, files);
    std::vector<Entry> all = {{"export-manifest.json", encode(m)}};
    all.insert(all.end(), files.begin(), files.end());
    return all;
  };
  // Adds the entry together with a correct size and digest, so the path is the one thing the
  // import can object to.
  auto add_listed = [&](const std::string& name, const std::string& data) {
    return with([=](ExportManifest& m, std::vector<Entry>& files) {
      m.files.push_back({name, static_cast<int64_t>(data.size()), base::DigestText(data)});
      files.push_back({name, data});
    });
  };
  const std::string c = "tolq: document does not conform: ";
  const std::string text = "text.fountain";
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    // Empty means that just the start of the message is compared, because the free-space refusal
    // contains the number of bytes free on the machine.
    std::string want;
  } cases[] = {
      {"dot dot", add_listed("story/../info.json", "{}"), c + "unsafe archive entry \"story/../info.json\""},
      {"absolute", add_listed("/story/x.json", "{}"), c + "unsafe archive entry \"/story/x.json\""},
      {"link", with([](ExportManifest&, std::vector<Entry>& f) {
         // The data of a link entry is its target. The entry is not in the manifest either, so the
         // expected message also shows that the kind is checked before the listing.
         f.push_back({"story/link", "/etc/passwd", ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16});
       }),
       c + "archive entry \"story/link\" is not a regular file or directory"},
      {"unlisted", with([](ExportManifest&, std::vector<Entry>& f) {
         f.push_back({"story/extra.json", "{}"});
       }),
       c + "archive entry story/extra.json is not listed once in its manifest"},
      {"size off by one", with([&](ExportManifest& m, std::vector<Entry>&) {
         for (auto& f : m.files) {
           if (f.path == text) f.size -= 1;
         }
       }),
       c + "archive entry text.fountain does not match its manifest"},
      {"wrong digest", with([&](ExportManifest& m, std::vector<Entry>&) {
         for (auto& f : m.files) {
           if (f.path == text) f.digest = base::DigestText("other");
         }
       }),
       c + "archive entry text.fountain does not match its manifest"},
      {"listed missing", with([](ExportManifest& m, std::vector<Entry>&) {
         m.files.push_back({"story/missing.json", 2, base::DigestText("{}")});
       }),
       c + "the archive lacks 1 file(s) its manifest lists"},
      {"intent", add_listed("history/transactions/change_01ARZ3NDEKTSV4RRFFQ69G5FAV.json", "{}"),
       c + "archive entry \"history/transactions/change_01ARZ3NDEKTSV4RRFFQ69G5FAV.json\" is not a package format "
           "path"},
      {"git in another case", add_listed(".GIT/config", "[core]\n"),
       c + "archive entry \".GIT/config\" is not a package format path"},
      {"git below", add_listed("assets/.Git/config", "[core]\n"),
       c + "archive entry \"assets/.Git/config\" is not a package format path"},
      {"layouts", add_listed("layouts/x.json", "{}"),
       c + "archive entry \"layouts/x.json\" is not a package format path"},
      {"beyond free space", with([](ExportManifest& m, std::vector<Entry>&) {
         // 2 to the power 62 bytes, about 4.6 million terabytes, exceeds what a disk has free. No
         // entry of that name exists, so the declared total must be refused before missing files
         // are counted.
         m.files.push_back({"story/huge.json", int64_t{1} << 62, base::DigestText("{}")});
       }),
       ""},
      {"manifest second", with([](ExportManifest&, std::vector<Entry>& f) { std::swap(f[0], f[1]); }), ""},
      {"generation 3", with([](ExportManifest& m, std::vector<Entry>&) { m.generation = 3; }),
       "tolq: package needs a newer reader: the archive is generation 3 and this reader reads generation 2"},
  };
  // The first entry not the manifest: swap the manifest itself away.
  std::swap(cases[12].entries[0], cases[12].entries[1]);
  // Index 12 is "manifest second", counted from zero; a case inserted before it moves the index.
  // The swap is made out here because with() puts the manifest first whatever the change does, and
  // without this text the loop would expect the free-space message.
  cases[12].want = c + "a package archive begins with export-manifest.json";
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string archive = Archive(std::string(k.name) + ".zip");
    WriteZip(archive, k.entries);
    // The cases share one destination, which works because a refusal leaves nothing there; a
    // leftover would turn the next case into ErrAlreadyExists().
    const std::string dest = dir_.path() + "/dest";
    base::Error err = ImportPackage(base::Background(), archive, dest);
    ASSERT_TRUE(err);
    if (k.want.empty()) {
      EXPECT_TRUE(err.message().starts_with(c + "the archive declares ")) << err.message();
    } else {
      EXPECT_EQ(err.message(), k.want);
    }
    EXPECT_TRUE(base::Is(err, ErrNotConform()) || base::Is(err, ErrNeedsNewerReader()));
    EXPECT_FALSE(std::filesystem::exists(dest));
    EXPECT_TRUE(Leftovers(dir_.path(), ".tolq-import-").empty());
  }

  // An entry given twice: the second copy renamed in place to the first's
  // name, in its local header and its central directory record.
  std::string bytes = *base::ReadFile(Archive());
  // Both names are 16 bytes long, so replacing one by the other leaves the offsets and name
  // lengths stored in the zip valid.
  const std::string a = "story/story.json", b = "story/stora.json";
  std::vector<Entry> twice = with([&](ExportManifest&, std::vector<Entry>& f) { f.push_back({b, "{}"}); });
  WriteZip(Archive("twice.zip"), twice);
  bytes = *base::ReadFile(Archive("twice.zip"));
  // The replaced text no longer matches, so searching again from the same position moves on to the
  // next occurrence.
  for (size_t at = bytes.find(b); at != std::string::npos; at = bytes.find(b, at)) bytes.replace(at, b.size(), a);
  std::filesystem::remove(Archive("twice.zip"));
  {
    std::FILE* f = std::fopen(Archive("twice.zip").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  base::Error err = ImportPackage(base::Background(), Archive("twice.zip"), dir_.path() + "/dest");
  ASSERT_TRUE(err);
  // The manifest lists the path once and the archive holds it twice, so the second copy finds no
  // listing left.
  EXPECT_EQ(err.message(), c + "archive entry story/story.json is not listed once in its manifest");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/dest"));

  // Not a zip at all.
  pkg_.Write("plain.txt", "hello");
  err = ImportPackage(base::Background(), pkg_.Path("plain.txt"), dir_.path() + "/dest");
  ASSERT_TRUE(err);
  // The rest of the message gives the reason the archive did not open, which is not compared.
  EXPECT_TRUE(err.message().starts_with(c + pkg_.Path("plain.txt") + " is not a package archive: ")) << err.message();
  EXPECT_TRUE(Leftovers(dir_.path(), ".tolq-import-").empty());
}

// Records the paths of syncs and renames in order.
class SyncRecorder : public base::ForwardingFileSystem {
 public:
  SyncRecorder() : ForwardingFileSystem(base::PosixFs()) {}
  base::Error Sync(const base::File& f) override {
    // Logged before the call is passed on, so the log holds the order of attempts, including one
    // that fails.
    log.push_back("sync " + f.path);
    return ForwardingFileSystem::Sync(f);
  }
  base::Error Rename(const std::string& a, const std::string& b) override {
    log.push_back("rename " + a + " " + b);
    return ForwardingFileSystem::Rename(a, b);
  }
  std::vector<std::string> log;
};

// The rename that places an import could outlive unsynced contents: every
// extracted file and directory is flushed before it.
TEST_F(ArchiveTest, ImportFlushesEveryFileAndDirectoryBeforePlacingThePackage) {
  // Runs before the recorder is installed, so the log holds the import's calls alone.
  Export();
  const std::vector<Entry> entries = ReadZip(Archive());
  SyncRecorder fs;
  const std::string dest = dir_.path() + "/copy";
  {
    base::ScopedFileSystemForTesting use(fs);
    ASSERT_FALSE(ImportPackage(base::Background(), Archive(), dest));
  }
  // The log's size stands for "no such rename found", which the ASSERT below turns into a failure.
  size_t placed = fs.log.size();
  std::string tmp;
  for (size_t i = 0; i < fs.log.size(); ++i) {
    if (fs.log[i].starts_with("rename ") && fs.log[i].ends_with(" " + dest)) {
      placed = i;
      // Cuts the source path out of "rename <source> <dest>": 7 characters for "rename " and 1 for
      // the space before dest. With dest "/t/copy", "rename /t/x /t/copy" has 19 characters, and
      // 19 - 8 - 7 = 4 gives "/t/x".
      tmp = fs.log[i].substr(7, fs.log[i].size() - 8 - dest.size());
    }
  }
  ASSERT_LT(placed, fs.log.size());
  std::set<std::string> synced;
  // Stops at the rename, so a sync that comes after it does not count.
  for (size_t i = 0; i < placed; ++i) {
    if (fs.log[i].starts_with("sync ")) synced.insert(fs.log[i].substr(5));
  }
  std::set<std::string> dirs = {tmp};
  for (size_t i = 1; i < entries.size(); ++i) {
    EXPECT_TRUE(synced.count(tmp + "/" + entries[i].name)) << entries[i].name;
    // Climbs through the parents: "story/a/b.json" adds "story/a" and then "story", and ends when
    // no "/" is left. The staging folder itself is in the set from the start.
    for (std::string d = entries[i].name; d.find('/') != std::string::npos;) {
      d = d.substr(0, d.rfind('/'));
      dirs.insert(tmp + "/" + d);
    }
  }
  for (const std::string& d : dirs) EXPECT_TRUE(synced.count(d)) << d;
}

// The files are synced in batches, yet a failed sync is still its own
// file's: the import names the entry whose sync failed (or the directory)
// and places nothing.
TEST_F(ArchiveTest, AFailedSyncOfAnyFileOrDirectoryEndsTheImport) {
  Export();
  const size_t files = ReadZip(Archive()).size() - 1;  // the manifest entry is not extracted
  // A run without faults counts the syncs, and the loop then fails them one by one. This relies on
  // each import making its syncs in the same number and order.
  int syncs = 0;
  {
    base::FaultInjectingFileSystem counting;
    base::ScopedFileSystemForTesting use(counting);
    ASSERT_FALSE(ImportPackage(base::Background(), Archive(), dir_.path() + "/clean"));
    syncs = counting.Calls(base::FsOp::kSync);
  }
  // Directories are synced besides the files, so there must be more syncs than files.
  ASSERT_GT(syncs, static_cast<int>(files));
  for (int k = 1; k <= syncs; ++k) {
    SCOPED_TRACE(base::Sprintf("sync #%d fails", k));
    const std::string dest = dir_.path() + "/copy";
    base::Error err;
    {
      base::FaultInjectingFileSystem fs;
      fs.FailCall(base::FsOp::kSync, k, EIO);
      base::ScopedFileSystemForTesting use(fs);
      err = ImportPackage(base::Background(), Archive(), dest);
    }
    ASSERT_TRUE(err);
    EXPECT_TRUE(Leftovers(dir_.path(), ".tolq-import-").empty());
    if (k == syncs) {
      // The last is the parent's, after the package is in place.
      EXPECT_EQ(err.message(), "tolq: cannot sync " + dir_.path() + ": sync " + dir_.path() + ": input/output error");
      // The rename has already happened when this sync fails, so the import reports an error
      // although the package stands at dest. It is removed by hand, and the check that dest is
      // absent is skipped.
      std::filesystem::remove_all(dest);
      continue;
    }
    // File syncs come first, one per extracted entry, and directory syncs follow, so k tells which
    // form of message to expect.
    if (k <= static_cast<int>(files)) {
      // "...: archive entry <name>: sync <temporary folder>/<name>: input/output error"
      const std::string& m = err.message();
      const size_t at = m.find("archive entry ");
      ASSERT_NE(at, std::string::npos) << m;
      // 14 is the length of "archive entry ", and the name runs up to the next ": ". From "archive
      // entry text.fountain: sync ..." this takes "text.fountain".
      const std::string name = m.substr(at + 14, m.find(": ", at) - at - 14);
      EXPECT_NE(m.find(": sync " + dir_.path() + "/.tolq-import-"), std::string::npos) << m;
      // The path that failed must end in the entry named earlier in the message, which catches an
      // error blamed on another file of the same batch.
      EXPECT_TRUE(m.ends_with("/" + name + ": input/output error")) << m;
    } else {
      EXPECT_THAT(err.message(), ::testing::StartsWith("tolq: import: sync " + dir_.path() + "/.tolq-import-"));
      EXPECT_THAT(err.message(), ::testing::EndsWith(": input/output error"));
    }
    EXPECT_FALSE(std::filesystem::exists(dest));
  }
}

TEST(ArchivePathsTest, OnlyWhatExportWrites) {
  for (const char* ok :
       {"info.json", "text.fountain", "media.json", "package-stage.json", "story/story.json", "graph/run/r.json",
        "assets/a/b.png", "analysis/x.json", "history/format.json", "history/transactionsx/y"}) {
    // "history/transactionsx/y" is accepted because the excluded folder must match as a whole path
    // element, not as a prefix.
    EXPECT_TRUE(isPackageFormatPath(ok)) << ok;
  }
  for (const char* bad : {"editing.json", "layouts/x.json", "story", "story/", "notes.txt", ".git/config",
                          "history/story-transaction.lock", "history/transactions/a.json", "story/.DS_Store",
                          "assets/._x", "story/.gIT/x", "history/.git"}) {
    // A folder alone, with or without its "/", is not a format path; something must lie below it.
    // ".gIT" and "history/.git" show that the name is refused in mixed case, at a lower level and
    // as the last element.
    EXPECT_FALSE(isPackageFormatPath(bad)) << bad;
  }
}

}  // namespace
}  // namespace tolq
