#include "kestrix_manager/update/StaticUpdateBase.h"

#include "Util/ProductData.h"

namespace webupdate {

std::string DefaultStaticUpdateBaseUrl() {
    return "https://" + product::StaticUpdateHost() + "/support/kestrix/";
}

} // namespace webupdate
