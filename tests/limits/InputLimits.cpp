// Peak memory of the readers on crafted inputs that once made them take what the input claimed:
// each case runs in a child process of its own, and its peak resident size, less that of a child
// that does nothing, must stay below a bound that every such input used to exceed many times over;
// work that holds several inputs at once (the densest documents within their caps, four
// preparation workers) must keep the whole process within 300 MB.
// Prints one line per case; exits 1 when a case is over its bound or fails the wrong way.
// Usage: twk_input_limits [case]  (every case when none is named)
#include <lzma.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "data/InstallationData.h"
#include "data/RegFileStore.h"
#include "download/HttpDownloader.h"
#include "fakes/LzmaPeers.h"
#include "fakes/TempDir.h"
#include "io/Document.h"
#include "io/FileStream.h"
#include "io/MemoryStream.h"
#include "patch/PatchApplier.h"
#include "patch/PatchArchive.h"
#include "patch/PatchInfoFile.h"
#include "patch/PatchProgressFile.h"
#include "patch/vcdiff/VcdiffDecoder.h"
#include "updater/Uninstaller.h"
#include "updater/Updater.h"

namespace {

using twk::test::TempDir;

constexpr long kBoundKiB = 32 * 1024;

// The varint of RFC 3284.
std::string Varint(uint64_t value) {
  std::string out(1, static_cast<char>(value & 0x7F));
  while ((value >>= 7) != 0) out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
  return out;
}

// A 23-byte delta whose one window is a RUN of 2 GiB - 1.
void VcdiffWindow(const TempDir& dir) {
  const uint64_t length = 0x7FFFFFFF;
  std::string body = Varint(length) + '\0' + Varint(1) + Varint(1 + 5) + Varint(0) + "z" + '\0' + Varint(length);
  std::string delta = std::string("\xD6\xC3\xC4\x00\x00", 5) + '\0' + Varint(body.size()) + body;
  twk::test::WriteFileBytes(dir.File("delta"), delta);
  twk::test::WriteFileBytes(dir.File("source"), "");
  twk::DecodeVcdiffFile(twk::test::DiskFiles(), dir.File("source"), dir.File("delta"), "/dev/null");
}

// 256 MiB of zeros in an LZMA stream without a stored size, its header claiming a 4 GiB dictionary:
// a decoder that honours the claim fills a dictionary as large as the output.
void LzmaDictionary(const TempDir&) {
  std::vector<uint8_t> zeros(1 << 20, 0);
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 0);
  lzma_stream encoder = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&encoder, &options) != LZMA_OK) throw twk::Exception("no encoder");
  std::string stream(1 << 20, '\0');
  size_t used = 0;
  auto pump = [&](lzma_action action) {
    lzma_ret ret;
    do {
      if (used == stream.size()) stream.resize(stream.size() * 2);
      encoder.next_out = reinterpret_cast<uint8_t*>(stream.data()) + used;
      encoder.avail_out = stream.size() - used;
      ret = lzma_code(&encoder, action);
      used = stream.size() - encoder.avail_out;
    } while (encoder.avail_in > 0 || (action == LZMA_FINISH && ret == LZMA_OK));
  };
  for (int i = 0; i < 256; ++i) {
    encoder.next_in = zeros.data();
    encoder.avail_in = zeros.size();
    pump(LZMA_RUN);
  }
  pump(LZMA_FINISH);
  lzma_end(&encoder);
  stream.resize(used);
  for (int i = 1; i <= 4; ++i) stream[static_cast<size_t>(i)] = '\xFF';
  twk::MemoryStream input(stream.data(), static_cast<int32_t>(stream.size()));
  twk::FileStream output(twk::test::DiskFiles());
  output.Create("/dev/null");
  twk::DecodeLzmaStream(input, output);
}

// Two million entries without data, and a lookup of a name that is not among them.
void ArchiveIndex(const TempDir& dir) {
  // Written piece by piece, so that the archive itself is not in this process's memory.
  FILE* file = std::fopen(dir.File("archive.dat").c_str(), "wb");
  if (file == nullptr) throw twk::Exception("no archive");
  for (int i = 0; i < 2000000; ++i) {
    const std::string name = "n" + std::to_string(i);
    std::fputc(static_cast<int>(name.size()), file);
    std::fputs(name.c_str(), file);
    for (int k = 0; k < 5; ++k) std::fputc(0, file);
  }
  std::fclose(file);
  twk::PatchArchive archive(twk::test::DiskFiles(), dir.File("archive.dat"));
  if (archive.FindEntry("absent")) throw twk::Exception("found");
  twk::PatchArchive among(twk::test::DiskFiles(), dir.File("archive.dat"),
                          std::make_shared<const twk::PatchArchive::EntryNames>(twk::PatchArchive::EntryNames{"n1999999"}));
  if (!among.FindEntry("n1999999")) return;  // its data size is 0: not found, as intended
}

// A latest-version file of 256 MiB that is one word of zero bytes.
void VersionFile(const TempDir& dir) {
  const std::string path = dir.File("version.txt");
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || ::ftruncate(::fileno(file), 256 << 20) != 0) throw twk::Exception("no sparse file");
  std::fclose(file);
  twk::Updater::ReadLatestVersionFile(twk::test::DiskFiles(), path);
}

// An LZMA-alone stream of bytes, its size stored.
std::string LzmaOf(const std::string& bytes) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 0);
  lzma_stream encoder = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&encoder, &options) != LZMA_OK) throw twk::Exception("no encoder");
  std::string stream(bytes.size() + 4096, '\0');
  encoder.next_in = reinterpret_cast<const uint8_t*>(bytes.data());
  encoder.avail_in = bytes.size();
  encoder.next_out = reinterpret_cast<uint8_t*>(stream.data());
  encoder.avail_out = stream.size();
  while (lzma_code(&encoder, LZMA_FINISH) == LZMA_OK) {
  }
  stream.resize(stream.size() - encoder.avail_out);
  lzma_end(&encoder);
  for (int i = 0; i < 8; ++i) stream[static_cast<size_t>(5 + i)] = static_cast<char>((bytes.size() >> (8 * i)) & 0xFF);
  return stream;
}

void PrepareFour(const TempDir& dir, const std::string& delta, bool compressed = false);

// A delta of one window of length bytes (no source): a RUN, or an ADD of as many bytes of data.
std::string OneWindowDelta(uint64_t length, bool add) {
  const std::string data = add ? std::string(length, '\0') : "z";
  const std::string instruction = add ? std::string(1, '\1') + Varint(length) : std::string(1, '\0') + Varint(length);
  const std::string body =
      Varint(length) + '\0' + Varint(data.size()) + Varint(instruction.size()) + Varint(0) + data + instruction;
  return std::string("\xD6\xC3\xC4\x00\x00", 5) + '\0' + Varint(body.size()) + body;
}

// Four deltas of one 64 MiB window each (a RUN, no source), in one small archive, prepared by four
// workers at once.
void FourWindows(const TempDir& dir) { PrepareFour(dir, OneWindowDelta(uint64_t{64} << 20, false)); }

// Four deltas whose one window of 60 MiB adds its bytes from a data section as large, each in an
// entry whose LZMA header claims a 64 MiB dictionary: window, sections and dictionary of each.
void FourAddWindows(const TempDir& dir) {
  std::string entry = LzmaOf(OneWindowDelta(uint64_t{60} << 20, true));
  for (int i = 0; i < 4; ++i) entry[static_cast<size_t>(1 + i)] = static_cast<char>(((64u << 20) >> (8 * i)) & 0xFF);
  PrepareFour(dir, entry, true);
}

void PrepareFour(const TempDir& dir, const std::string& delta, bool compressed) {
  std::string archive;
  std::string entries;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "d" + std::to_string(i);
    archive += twk::test::ArchiveEntryBytes(name, compressed ? delta : LzmaOf(delta));
    entries += "<diff Path=\"" + name + "\" File=\"patch_1.dat\"/>";
    twk::test::WriteFileBytes(dir.File("install/" + name), "");
  }
  twk::test::WriteFileBytes(dir.File("published/patch_1.dat"), archive);
  twk::test::WriteFileBytes(dir.File("staging/.keep"), "");
  twk::test::WriteFileBytes(dir.File("work/.keep"), "");
  twk::PatchInfoFile description;
  description.LoadText("<R><FileChanges>" + entries + "</FileChanges><SpaceRequirement>1</SpaceRequirement></R>",
                       twk::PatchInfoPaths::Confined, "patchinfo.xml");
  twk::HttpDownloader downloader(twk::test::DiskFiles(), twk::test::SystemHttp());
  downloader.Start({{"file://" + dir.File("published/patch_1.dat"), dir.File("work/patch_1.dat")}});
  twk::PatchProgressFile journal(twk::test::DiskFiles());
  journal.SetFolder(dir.File("install"));
  twk::PatchApplier applier(twk::test::DiskFiles(), nullptr);
  applier.SetPreparationWorkers(4);
  applier.Init(description, &journal, dir.File("install"), dir.File("staging"), dir.File("work"), nullptr, &downloader);
  applier.PreparePatch();
}

// A file of about size bytes made of text (a sparse file would need no memory to be read): head,
// units, tail.
void WriteText(const std::string& path, const std::string& head, const std::string& unit, size_t size,
               const std::string& tail = "") {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw twk::Exception("cannot write " + path);
  std::fputs(head.c_str(), file);
  for (size_t written = head.size() + tail.size(); written + unit.size() <= size; written += unit.size()) {
    std::fputs(unit.c_str(), file);
  }
  std::fputs(tail.c_str(), file);
  std::fclose(file);
}

// A 64 MiB hive of the current user, read as the registry is on every run.
void Hive(const TempDir& dir) {
  const std::string path = dir.File("HKEY_CURRENT_USER.reg");
  WriteText(path, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Quillmark\\Tarnwick]\n",
            "\"n\"=\"v\"\n", size_t{64} << 20);
  twk::RegFileStore store(twk::test::DiskFiles(), {dir.File("none.reg"), path, dir.File("none.reg"), ""});
  std::string value;
  for (int i = 0; i < 100; ++i) store.ReadString(twk::RegistryHive::CurrentUser, "SOFTWARE\\Quillmark\\Tarnwick", "Install Dir", &value);
}

// A 64 MiB uninstall record beside a patch that is recorded as applied.
void UninstallRecord(const TempDir& dir) {
  WriteText(dir.File("Uninstall.xml"), "<HaldenRavuPatch><FileChanges>", "<new Path=\"a\"/>", size_t{64} << 20);
  twk::PatchInfoFile description;
  description.LoadText("<R><FileChanges><new Path=\"b\" File=\"p.dat\"/></FileChanges></R>", twk::PatchInfoPaths::Confined,
                       "patchinfo.xml");
  twk::Uninstaller uninstaller(twk::test::DiskFiles());
  uninstaller.RecordAppliedPatch(dir.Path(), description);
}

// Records of 25 MiB, and a description of 63 MiB, each of nothing but small elements.
void InstallationRecord(const TempDir& dir) {
  WriteText(dir.File("InstallationData.xml"), "<InstallationData>", "<a/>", size_t{25} << 20);
  twk::InstallationData record;
  record.Read(twk::test::DiskFiles(), dir.Path());
}

void Journal(const TempDir& dir) {
  WriteText(dir.File("PPF.xml"), "<RavuPatchStatus>", "<a/>", size_t{25} << 20);
  twk::PatchProgressFile journal(twk::test::DiskFiles());
  journal.Load(dir.File("PPF.xml"));
}

void Description(const TempDir& dir) {
  WriteText(dir.File("patchinfo.xml"), "<HaldenRavuPatch><FileChanges>", "<a/>", size_t{63} << 20);
  twk::PatchInfoFile description;
  description.Load(twk::test::DiskFiles(), dir.File("patchinfo.xml"));
}

// The densest description within its caps: as many nodes as it may hold, in as many bytes, each
// entry a path the description keeps.
void DescriptionAtItsCaps(const TempDir& dir) {
  const twk::DocumentLimit& limit = twk::LimitOf(twk::DocumentKind::Description);
  std::string unit = "<delete Path=\"";
  unit += std::string(static_cast<size_t>(limit.maxBytes / (limit.maxNodes / 2) - 16), 'p');
  unit += "\"/>";
  WriteText(dir.File("patchinfo.xml"), "<HaldenRavuPatch><FileChanges>", unit, static_cast<size_t>(limit.maxBytes),
            "</FileChanges></HaldenRavuPatch>");
  twk::PatchInfoFile description;
  description.Load(twk::test::DiskFiles(), dir.File("patchinfo.xml"), twk::PatchInfoPaths::Unchecked);
}

// The densest uninstall record within its caps, merged with an applied patch.
void UninstallRecordAtItsCaps(const TempDir& dir) {
  const twk::DocumentLimit& limit = twk::LimitOf(twk::DocumentKind::UninstallRecord);
  std::string unit = "<new Path=\"";
  unit += std::string(static_cast<size_t>(limit.maxBytes / (limit.maxNodes / 2) - 13), 'p');
  WriteText(dir.File("Uninstall.xml"), "<HaldenRavuPatch><FileChanges>", unit + "\"/>", static_cast<size_t>(limit.maxBytes),
            "</FileChanges></HaldenRavuPatch>");
  twk::PatchInfoFile description;
  description.LoadText("<R><FileChanges><new Path=\"b\" File=\"p.dat\"/></FileChanges></R>", twk::PatchInfoPaths::Confined,
                       "patchinfo.xml");
  twk::Uninstaller uninstaller(twk::test::DiskFiles());
  uninstaller.RecordAppliedPatch(dir.Path(), description);
}

struct Case {
  const char* name;
  std::function<void(const TempDir&)> run;
  const char* failure;  // the message the reader must refuse the input with; empty when it reads it
  // The bound on the peak: above the baseline (the readers of one input), or of the whole process
  // when whole is set (work that holds several inputs at once).
  long boundKiB = kBoundKiB;
  bool whole = false;
};

constexpr long k300MB = 300 * 1000 * 1000 / 1024;

const Case kCases[] = {
    {"nothing", [](const TempDir&) {}, ""},
    {"vcdiff-window", VcdiffWindow, "is beyond the limit of 67108864 bytes"},
    {"lzma-dictionary", LzmaDictionary, "Failed to allocate LZMA structures while decoding."},
    {"archive-index", ArchiveIndex, ""},
    {"version-file", VersionFile, "Failed to read latest version file."},
    {"hive", Hive, ""},
    {"uninstall-record", UninstallRecord, ""},
    {"installation-record", InstallationRecord, "the most the installation record may hold; it is not read."},
    {"journal", Journal, "the most the patch journal may hold; it is not read."},
    {"description", Description, "the most a patch description may hold; it is not read."},
    {"description-at-caps", DescriptionAtItsCaps, "", k300MB, true},
    {"uninstall-at-caps", UninstallRecordAtItsCaps, "", k300MB, true},
    {"four-windows", FourWindows, "", k300MB, true},
    {"four-add-windows", FourAddWindows, "", k300MB, true},
};

// Runs the case in a child; its peak resident size in KiB, and whether it ended as expected.
long PeakOfChild(const Case& c, bool* expected) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 0;
    try {
      TempDir dir;
      c.run(dir);
      if (c.failure[0] != '\0') {
        std::fprintf(stderr, "%s: the input was read, expected \"%s\"\n", c.name, c.failure);
        code = 2;
      }
    } catch (const twk::Exception& e) {
      if (c.failure[0] == '\0' || e.Message().find(c.failure) == std::string::npos) {
        std::fprintf(stderr, "%s: %s\n", c.name, e.Message().c_str());
        code = 2;
      }
    }
    std::fflush(stderr);
    ::_exit(code);
  }
  int status = 0;
  rusage usage{};
  *expected = ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  bool expected = false;
  const long baseline = PeakOfChild(kCases[0], &expected);
  std::printf("%-20s %8ld KiB peak\n", "baseline", baseline);
  int failures = 0;
  for (const Case& c : kCases) {
    if (c.name == std::string("nothing") || (!only.empty() && only != c.name)) continue;
    const long peak = PeakOfChild(c, &expected);
#ifdef TWK_SANITIZED
    const bool checked = !c.whole;
#else
    const bool checked = true;
#endif
    const bool ok = expected && (!checked || (c.whole ? peak : peak - baseline) <= c.boundKiB);
    std::printf("%-20s %8ld KiB peak, %8ld KiB above the baseline (bound %ld KiB%s)%s\n", c.name, peak, peak - baseline,
                c.boundKiB, c.whole ? " for the whole process" : "", !checked ? ", not checked under a sanitizer" : ok ? "" : "  FAILED");
    failures += ok ? 0 : 1;
  }
  return failures == 0 ? 0 : 1;
}
