#include "kxm_util/file/FileTransformation.h"

namespace KXMUtil {
namespace File {

FileTransformation::~FileTransformation() = default;

} // namespace File
} // namespace KXMUtil
