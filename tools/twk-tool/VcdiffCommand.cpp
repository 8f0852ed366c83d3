// twk-tool vcdiff-decode: rebuilds a file from its old version and a VCDIFF delta.
#include <iostream>

#include "Command.h"
#include "patch/vcdiff/VcdiffDecoder.h"
#include "platform/Platform.h"

namespace twk::tool {
namespace {

int RunVcdiffDecode(const Platform& platform, const std::vector<std::string>& args) {
  if (args.size() != 3) {
    std::cerr << "usage: twk-tool vcdiff-decode SOURCE DELTA TARGET\n";
    return kExitFailed;
  }
  DecodeVcdiffFile(*platform.files, args[0], args[1], args[2]);
  return kExitDone;
}

CommandRegistration reg({"vcdiff-decode", "SOURCE DELTA TARGET",
                         "decode the VCDIFF delta DELTA against SOURCE into TARGET (created or emptied)",
                         RunVcdiffDecode});

}  // namespace
}  // namespace twk::tool
