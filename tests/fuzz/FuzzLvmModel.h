// The LVM model read from a parsed metadata tree, for the fuzz targets that reach one.
#pragma once

#include <memory>
#include <vector>

#include "LVM/InfNode.h"
#include "LVM/LVMConfiguration.h"

namespace Fuzz {

// A configuration read from a tree; the physical-volume records it made are not owned by it.
struct LvmModel {
    std::unique_ptr<LVM_META::_LVM_CONFIGURATION> Config = std::make_unique<LVM_META::_LVM_CONFIGURATION>();
    std::vector<LVM_META::_LVM_PHYSICAL_VOLUME*> Volumes;
    bool Read = false;

    explicit LvmModel(CInfNode* tree)
    {
        if (!tree)
            return;
        Read = Config->DispatchSetting(tree->GetFirstChild()) == 1;
        Volumes = Config->VolumeGroup.PhysicalVolumes;
    }
    ~LvmModel()
    {
        Config.reset();
        for (auto* volume : Volumes)
            delete volume;
    }
    LvmModel(const LvmModel&) = delete;
    LvmModel& operator=(const LvmModel&) = delete;
};

}  // namespace Fuzz
