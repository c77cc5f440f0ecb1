#include "OutputFile.h"

namespace kvxhost::media {

OutputFile::OutputFile(std::string path) : path_(std::move(path)), temporary_(path_ + ".partial") {}
OutputFile::~OutputFile() = default;
void OutputFile::commit() { committed_ = true; }

}  // namespace kvxhost::media
