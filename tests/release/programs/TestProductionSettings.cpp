// The production settings of the test builds of release programs: read from
// "test-production-settings" in the data folder of the test's private home,
// so that each test hands its programs the trust it signed with. Without
// that file the program has no settings, as a development build.

#include "platform/Folders.h"
#include "platform/Hex.h"
#include "release/ProductionConfiguration.h"

#include <fstream>
#include <string>

namespace sorvane::update::unified {

namespace {

std::string fromHex(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<char>(platform::hexDigitValue(static_cast<unsigned char>(text[i])) * 16 +
                                      platform::hexDigitValue(static_cast<unsigned char>(text[i + 1]))));
  return bytes;
}

} // namespace

ProductionSettings compiledProductionSettings() {
  ProductionSettings settings;
  std::ifstream in(platform::folders::data() / "test-production-settings");
  std::string* fields[] = {&settings.updateEndpoint,     &settings.rsaKeyHex,           &settings.teamIdentifier,
                           &settings.publisherKeyPins,   &settings.publisherSubject,    &settings.publisherPolicyOid,
                           &settings.publisherPolicyArc, &settings.publisherAnchorsPem, &settings.publisherCrlPem};
  std::string line;
  for (std::string* field : fields)
    if (std::getline(in, line))
      *field = fromHex(line);
  return settings;
}

} // namespace sorvane::update::unified
