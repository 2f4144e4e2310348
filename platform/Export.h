#pragma once
// Symbols are hidden by default (the build says so): what one of our shared
// objects offers a program, another library or a loader that looks it up by
// name carries this mark, and nothing else leaves the object.
#define VELK_API __attribute__((visibility("default")))
