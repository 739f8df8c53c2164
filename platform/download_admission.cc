/*
 * Rules on one download from its arguments alone; an earlier answer matters only after the first
 * unasked download.
 */
#include "download_admission.h"

namespace tessaline {

DownloadAdmission admitDownload(bool byUser, unsigned unaskedSoFar, std::optional<bool> answer) {
  if (byUser || unaskedSoFar == 0) return DownloadAdmission::start;
  if (answer) return *answer ? DownloadAdmission::start : DownloadAdmission::refuse;
  return DownloadAdmission::ask;
}

}  // namespace tessaline
