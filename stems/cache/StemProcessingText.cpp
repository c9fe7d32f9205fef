/*
 * Finds which processing text belongs to a set of stems by looking for a receipt that names
 * exactly these files. findStemProcessing tries the receipts in order and hands each to
 * matchStemReceipt; an unreadable one arrives as an empty node and simply does not match.
 */
#include "stems/cache/StemProcessingText.h"

#include "decoding/SamplerRenderRoot.h"
#include "decoding/json/JsonFields.h"
#include "stems/cache/StemDependencyManifest.h"
#include "stems/cache/StemIdentity.h"

namespace sorvane {

// Compares paths only, without opening the stems or checking their identities. The order counts:
// the same four files listed differently do not match.
juce::String matchStemReceipt(const prototype::JsonNode& receipt, const juce::String& source,
                              const SamplerStemFiles& stems, const juce::File& renderRoot) {
  if (!json::isObject(receipt) || json::text(receipt["source"]) != source)
    return {};
  const prototype::JsonNode& entries = receipt["stems"];
  if (!entries.isArray() || entries.size() != 4)
    return {};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto file = stemFileOfReceiptPath(renderRoot, json::text(entries.element(i)["path"]));
    if (!file || *file != stems.files[i])
      return {};
  }
  return json::text(receipt["processing"]);
}

juce::String findStemProcessing(const prototype::LoadedSample& source, const SamplerStemFiles& stems,
                                const juce::File& renderRootSetting, stems::DemucsPreset preset) {
  const auto root = resolveSamplerRenderRoot(renderRootSetting);
  const auto sourceText = samplerSourceIdentity(source.source);
  const auto current = juce::String(stems::currentStemProcessingIdentity(preset));
  if (auto text = matchStemReceipt(SamplerStemCache::readCurrentRecord(root, sourceText), sourceText, stems, root);
      text.isNotEmpty())
    return text;
  if (stems.files[0] != juce::File()) {
    // Two levels up from the stem: "x/stems/a.wav" leads to "x/cache-receipt.json".
    const auto folderReceipt =
        stems.files[0].getParentDirectory().getParentDirectory().getChildFile("cache-receipt.json");
    // This receipt has a fixed file name, so the name cannot be checked against its content; the
    // source and paths are compared instead.
    if (auto text = matchStemReceipt(SamplerStemCache::readReceipt(folderReceipt, false), sourceText, stems, root);
        text.isNotEmpty())
      return text;
  }
  const auto cacheReceipt =
      root.getChildFile("Stem Cache").getChildFile(stemReceiptIdentity(sourceText, current) + ".json");
  if (auto text = matchStemReceipt(SamplerStemCache::readReceipt(cacheReceipt, true), sourceText, stems, root);
      text.isNotEmpty())
    return text;
  // No receipt names these files, so they are taken to have the preset's present processing.
  return current;
}

} // namespace sorvane
