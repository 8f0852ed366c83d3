/*
 * Sorts the paths of two build trees into deleted, added and common by walking their sorted lists,
 * without opening a file.
 */
#include "twk-mkpatch/PatchPlan.h"

#include <algorithm>
#include <iterator>

namespace twk::mkpatch {

PatchPlan PlanChanges(const BuildTree& oldTree, const BuildTree& newTree) {
  PatchPlan plan;
  // Both lists are sorted by path, so one merge walk pairs them.
  auto o = oldTree.files.begin();
  auto n = newTree.files.begin();
  while (o != oldTree.files.end() || n != newTree.files.end()) {
    // Old a, c against new b, c: a is deleted, b is added, then c pairs up.
    if (n == newTree.files.end() || (o != oldTree.files.end() && o->path < n->path)) {
      plan.deletedFiles.push_back((o++)->path);
    } else if (o == oldTree.files.end() || n->path < o->path) {
      plan.added.push_back(*n++);
    } else {
      // The NEW entry is kept, so its size is the one later steps see.
      plan.common.push_back(*n++);
      ++o;
    }
  }
  // set_difference needs both inputs sorted and keeps that order in its result.
  std::set_difference(oldTree.directories.begin(), oldTree.directories.end(), newTree.directories.begin(),
                      newTree.directories.end(), std::back_inserter(plan.deletedDirectories));
  std::set_difference(newTree.directories.begin(), newTree.directories.end(), oldTree.directories.begin(),
                      oldTree.directories.end(), std::back_inserter(plan.newDirectories));
  return plan;
}

PatchPlan PlanBuild(const BuildTree& newTree) {
  PatchPlan plan;
  plan.added = newTree.files;
  plan.newDirectories = newTree.directories;
  return plan;
}

}  // namespace twk::mkpatch
