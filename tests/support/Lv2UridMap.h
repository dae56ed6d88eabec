#pragma once

// The URID map a test host gives an LV2 plug-in: every URI gets the next number, once.
#include "lv2/urid/urid.h"

#include <map>
#include <string>

namespace nimbrel::test
{
struct Lv2UridMap
{
    Lv2UridMap()
    {
        map.handle = this;
        map.map = [] (LV2_URID_Map_Handle handle, const char* uri) -> LV2_URID
        {
            auto& ids = static_cast<Lv2UridMap*> (handle)->ids;
            return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
        };
    }

    LV2_URID operator() (const char* uri) { return map.map (map.handle, uri); }

    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map {};
};
} // namespace nimbrel::test
