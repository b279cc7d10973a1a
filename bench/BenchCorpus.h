// Where the benchmark corpus is: $PIXMILL_CORPUS, or /tmp/imgbench/corpus
// where make-corpus.sh puts it by default.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// The folder of one set of the corpus ("photos", "png", "screens", ...).
inline std::filesystem::path CorpusSet(const std::string& set) {
  const char* corpus = std::getenv("PIXMILL_CORPUS");
  return std::filesystem::path(corpus && *corpus ? corpus : "/tmp/imgbench/corpus") / set;
}
