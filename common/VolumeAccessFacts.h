#pragma once
// What mountx knows beyond the VolumeAccess operations, for front ends that
// explain themselves: the plug-ins that could not be loaded, and why a drive
// is not in the list or could not be opened. A separate interface, so that
// VolumeAccess keeps its slot order; slot order here is part of the binary
// interface too (add new operations at the end only).
//
// Obtained with mountx's export "GetVolumeAccessFacts" for a VolumeAccess
// made by the same library; owned by that object and valid until it is freed.
// Texts point into buffers the object owns, valid until the next call of the
// same operation.

#include <cstdint>

#include "VolumeAccess.h"

class IVolumeAccessFacts {
public:
    // Plug-ins tried and not usable, in the order tried.
    virtual int GetPluginFailureCount() = 0;
    // The library and the loader's own words, e.g. "fsm0.so: libntfs-3g.so.89:
    // cannot open shared object file: No such file or directory"; empty text
    // for an index out of range.
    virtual const char16_t* GetPluginFailure(unsigned index) = 0;
    // Why drive `letter` ('C'..'Z') is not listed: "btrfs is not supported",
    // "permission denied", "holds a partition table", ...; empty when it is
    // listed, when no such drive exists, or when its drive type was not asked for.
    virtual const char16_t* GetDriveCause(char16_t letter) = 0;
    // The Linux cause behind the status of the last OpenVolume of volume
    // `index` ("permission denied"), or empty.
    virtual const char16_t* GetOpenCause(unsigned index) = 0;
    // The total bytes of volume `index` as listed: true and *totalBytes set,
    // or false when its size could not be read or the index is out of range.
    virtual bool GetVolumeSize(unsigned index, uint64_t* totalBytes) = 0;

protected:
    ~IVolumeAccessFacts() = default;
};

extern "C" {
// Null for a null argument.
using GetVolumeAccessFactsFn = IVolumeAccessFacts* (*)(VolumeAccess* access);
}
