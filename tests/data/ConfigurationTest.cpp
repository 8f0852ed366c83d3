/*
 * A new Configuration starts blank, SetDefaults fills it, and the list of systems is handed out by
 * value.
 */
#include "data/Configuration.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(ConfigurationTest, EmptyUntilDefaultsAreSet) {
  Configuration configuration;
  EXPECT_EQ(configuration.LatestVersionUrl(), "");
  EXPECT_EQ(configuration.ProductRegistryKey(), "");
  EXPECT_TRUE(configuration.SupportedSystems().empty());

  // The checks before this call show that the constructor does not set the defaults itself, so
  // code that needs them must call SetDefaults first.
  configuration.SetDefaults();
  EXPECT_EQ(configuration.LatestVersionUrl(), "version.txt");
  EXPECT_EQ(configuration.PatchUrl(), "");
  EXPECT_EQ(configuration.CompleteInstallUrl(), "");
  EXPECT_EQ(configuration.PatchInstallPath(), "tempPatch");
  EXPECT_EQ(configuration.PatchedFilesPath(), "patched");
  EXPECT_EQ(configuration.PatchInfoFilename(), "patchinfo.xml");
  EXPECT_EQ(configuration.GameParameters(), "");
  EXPECT_EQ(configuration.ProductRegistryKey(), "SOFTWARE\\Quillmark\\Tarnwick");
  EXPECT_EQ(configuration.RequiredDirectXVersion(), "9");
  EXPECT_EQ(configuration.GameExecutable(), "TwkMPGame.exe");
}

TEST(ConfigurationTest, SupportedSystemsAreAnOrderedCopy) {
  Configuration configuration;
  configuration.SetDefaults();
  std::vector<std::string> systems = configuration.SupportedSystems();
  EXPECT_EQ(systems, (std::vector<std::string>{"XP", "Vista", "Server2003", "Windows7"}));
  // Emptying this vector must leave the configuration with its four entries, which holds only
  // while SupportedSystems does not expose its own storage for callers to change.
  systems.clear();
  EXPECT_EQ(configuration.SupportedSystems().size(), 4u);
}

}  // namespace
}  // namespace twk
