/*
 * Joins the library's public zip call to the archive writer, converting the strings and logging a
 * warning with both paths on failure.
 */
#include "SingleEntryZip.h"
#include "libwebrtc.h"
#include "runtime/Log.h"

namespace libwebrtc {

bool LibWebRTC::ZipFile(const portable::string& src, const portable::string& dst, const portable::string& entry) {
  const bool ok = zip::SingleEntryZip::write(src.std_string(), dst.std_string(), entry.std_string());
  if (!ok) runtime::log(kWarning, "cannot pack " + src.std_string() + " into " + dst.std_string());
  return ok;
}

} // namespace libwebrtc
