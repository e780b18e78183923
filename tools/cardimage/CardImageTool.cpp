// SPDX-License-Identifier: Apache-2.0
#include "CardImageTool.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "EkVersion.h"
#include "cardsim/CardImage.h"
#include "cardsim/FormatError.h"
#include "cardsim/Hex.h"
#include "cardsim/RegistrationCodec.h"
#include "cardsim/RegistrationLayout.h"
#ifdef EK_CARDIMAGE_SIGNING
#include "Signing.h"
#endif

namespace cardimage {
namespace {

namespace fs = std::filesystem;
using cardsim::ByteVector;
using cardsim::FormatError;

// Runs a command line in three steps: the argument count and first word pick a command, the
// command works on whole files in memory, and the result becomes an exit code. Bad usage is caught
// before a command starts and prints the usage text. Later faults travel as exceptions up to the
// single handler in run, so the commands themselves return only success. Results go to the out
// stream, while notes and errors go to err.
const char kUsageText[] =
    "usage: ekestrel-cardimage --help | --version\n"
    "       ekestrel-cardimage encode IMAGE.json OUTDIR\n"
    "       ekestrel-cardimage decode FILEID FILE.bin\n"
    "       ekestrel-cardimage sign IMAGE.json KEY.pem CERT OUT.json [--form FORM] [--hash HASH]\n"
    "                          [--wrap TAG]\n"
    "         FORM: pkcs1 or pss (RSA keys, default pkcs1), ecdsa or ecdsa-raw (EC keys, default\n"
    "         ecdsa), cms (detached SignedData); HASH: sha1, sha224, sha256 (default), sha384,\n"
    "         sha512; TAG: hex tag of a data object around the signature\n";

std::string fileName(uint16_t fileId) {
  return cardsim::toHex({static_cast<uint8_t>(fileId >> 8), static_cast<uint8_t>(fileId & 0xFF)}) + ".bin";
}

// Any text that isn't four characters long becomes an empty vector, so the size check below
// reports it with the same message as a bad identifier. For "D001" the bytes 0xD0 and 0x01
// combine, high byte first, to 0xD001.
uint16_t parseFileId(const std::string& text) {
  ByteVector id = text.size() == 4 ? cardsim::parseHex(text) : ByteVector{};
  if (id.size() != 2) throw FormatError("\"" + text + "\" is not a file identifier of four hex digits");
  return static_cast<uint16_t>(id[0] << 8 | id[1]);
}

ByteVector readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FormatError(path + ": cannot be opened");
  return ByteVector((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const ByteVector& bytes) {
  std::ofstream outFile(path, std::ios::binary | std::ios::trunc);
  outFile.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The flush pushes buffered bytes out before the test. A failed open or write leaves the stream
  // in a failed state, so this one check covers them too.
  if (!outFile.flush()) throw FormatError(path.string() + ": cannot be written");
}

int encode(const std::string& imagePath, const std::string& outDir, std::ostream& out) {
  // Loading comes first, so an image that can't be loaded leaves no output directory behind. Files
  // written before a later failure stay in place.
  cardsim::CardImage image = cardsim::loadImage(imagePath);
  fs::create_directories(outDir);
  for (const auto& [fileId, file] : image.files) {
    // File names come from the four hex digits of the identifier only.
    writeBytes(fs::path(outDir) / fileName(fileId), file.content);
    out << fileName(fileId) << ' ' << file.content.size() << " bytes\n";
  }
  return kSuccess;
}

int decode(const std::string& fileIdText, const std::string& path, std::ostream& out, std::ostream& err) {
  uint16_t fileId = parseFileId(fileIdText);
  if (!cardsim::registrationLayout(fileId)) throw FormatError(fileIdText + " is not a registration file");
  cardsim::DecodedRegistration decoded = cardsim::decodeRegistrationFile(fileId, readBytes(path));
  for (uint16_t tag : decoded.skippedTags) {
    // Notes go to err so that out carries nothing but the JSON and can be redirected to a file.
    err << "note: element " << cardsim::toHex({static_cast<uint8_t>(tag)}) << " is not a field of " << fileIdText
        << "; skipped\n";
  }
  out << cardsim::registrationToJson(fileId, decoded) << '\n';
  return kSuccess;
}

int sign(const std::vector<std::string>& args, std::ostream& out) {
#ifdef EK_CARDIMAGE_SIGNING
  // Indexing without bounds checks relies on isSignCall having accepted the arguments: four
  // positional values, then complete option pairs from index 5. A repeated option overwrites the
  // earlier value.
  SignRequest request{args[1], args[2], args[3], args[4]};
  for (size_t i = 5; i < args.size(); i += 2) {
    const std::string& value = args[i + 1];
    if (args[i] == "--form") {
      request.form = value;
    } else if (args[i] == "--hash") {
      request.hash = value;
    } else if (args[i] == "--wrap") {
      const ByteVector tag = cardsim::parseHex(value);
      if (tag.empty() || tag.size() > 2) throw FormatError("--wrap " + value + ": a tag of one or two bytes");
      // Two tag bytes combine high byte first: "5F37" gives 0x5F37, while a single byte is used as
      // it is.
      request.wrapTag = tag.size() == 1 ? tag[0] : tag[0] << 8 | tag[1];
    } else {
      throw FormatError("unknown option " + args[i]);
    }
  }
  signImage(request, out);
  return kSuccess;
#else
  (void)args;
  (void)out;
  throw FormatError("sign is not available in this build (it needs OpenSSL)");
#endif
}

bool isSignCall(const std::vector<std::string>& args) {
  // The size test must come first: it guards args[0] and keeps the unsigned subtraction from
  // wrapping. Five or seven arguments pass, but six leave an option without its value and lead to
  // the usage text.
  return args.size() >= 5 && args[0] == "sign" && (args.size() - 5) % 2 == 0;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && args[0] == "--help") {
    out << kUsageText;
    return kSuccess;
  }
  if (args.size() == 1 && args[0] == "--version") {
    out << "ekestrel-cardimage " << EKESTREL_VERSION << '\n';
    return kSuccess;
  }
  const bool known = isSignCall(args) || (args.size() == 3 && (args[0] == "encode" || args[0] == "decode"));
  if (!known) {
    err << kUsageText;
    return kUsage;
  }
  try {
    if (args[0] == "sign") return sign(args, out);
    return args[0] == "encode" ? encode(args[1], args[2], out) : decode(args[1], args[2], out, err);
  } catch (const std::exception& error) {
    // Standard library exceptions, such as a filesystem error from create_directories, end here as
    // well and give kFailure rather than kUsage.
    err << "ekestrel-cardimage: " << error.what() << '\n';
    return kFailure;
  }
}

}  // namespace cardimage
