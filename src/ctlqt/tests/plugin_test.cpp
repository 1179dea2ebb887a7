// The Qt plugin's entry as the module calls it: a description of this build's layout with every
// hook, whose printer and bitmap devices go into the handle table the entry was given (the
// module's), not the drawing library's own, and come out of it again when given back.
#include <gtest/gtest.h>

#include <QImage>
#include <vector>

#include "ctq_plugin.h"
#include "gfx_device_handles.h"

namespace ctq {
namespace {

// A handle table of the test's own, as the module's would be for the plugin.
struct TestTable {
  static inline std::vector<gfx::Device *> added;
  static inline std::vector<int32_t> removed;
  static int32_t add(gfx::Device *device) {
    added.push_back(device);
    return static_cast<int32_t>(1000 + added.size());
  }
  static void remove(int32_t handle) { removed.push_back(handle); }
};

TEST(QtPluginTest, EntryDescribesTheHooksAndUsesTheGivenTable) {
  const DeviceTable table{TestTable::add, TestTable::remove};
  const PluginDescription *plugin = norvCtlQtPlugin(&table);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->layoutVersion, kPluginLayoutVersion);
  EXPECT_EQ(plugin->layoutSize, sizeof(PluginDescription));
  const ctl::ControlHostHooks &host = plugin->host;
  for (const bool present : {host.makeWindow != nullptr, host.registerPrinter != nullptr,
                             host.unregisterPrinter != nullptr, host.registerBitmap != nullptr,
                             host.activateWindow != nullptr, host.showPropertyFrame != nullptr,
                             host.showAboutBox != nullptr})
    EXPECT_TRUE(present);

  QImage bitmap(30, 20, QImage::Format_RGB32);
  const int32_t handle = host.registerBitmap(&bitmap);
  ASSERT_EQ(TestTable::added.size(), 1u);
  EXPECT_EQ(handle, 1001);
  EXPECT_EQ(TestTable::added[0]->caps().width, 30);
  EXPECT_EQ(gfx::deviceFromHandle(handle), nullptr);  // not in the drawing library's table
  host.unregisterPrinter(handle);
  EXPECT_EQ(TestTable::removed, std::vector<int32_t>{1001});

  // The other tests of this program use the drawing library's table.
  useDeviceTable({gfx::registerDevice, gfx::unregisterDevice});
}

}  // namespace
}  // namespace ctq
