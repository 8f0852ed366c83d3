#pragma once

#include <string>
#include <vector>

#include "twk-mkpatch/TreeScan.h"

namespace twk::mkpatch {

// What changes from one build tree to the next, before any file has been read: every list sorted
// byte-wise. Files in both trees may still turn out to be unchanged; that takes reading them.
struct PatchPlan {
  std::vector<TreeFile> common;  // in both trees; the size is the NEW file's
  std::vector<TreeFile> added;   // only in NEW
  std::vector<std::string> deletedFiles;
  std::vector<std::string> deletedDirectories;
  std::vector<std::string> newDirectories;
};

// Compares the two trees by path. A path that is a file in one tree and a folder in the other is a
// deletion and an addition; the updater deletes before it creates, so both fit in one patch.
PatchPlan PlanChanges(const BuildTree& oldTree, const BuildTree& newTree);

// The plan of a complete build: every file and every folder of the tree is new.
PatchPlan PlanBuild(const BuildTree& newTree);

}  // namespace twk::mkpatch
