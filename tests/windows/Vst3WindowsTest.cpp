// The Windows VST3 module through its exports and the plug-in factory's vtable, as a VST3 host calls them.
#include "WindowsTestSupport.h"

#include "travesty/base.h"
#include "travesty/factory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using EntryFunction = bool (*)();
using FactoryFunction = const void* (*)();

// The factory object is a pointer to its vtable: IUnknown's three slots, then IPluginFactory,
// IPluginFactory2 and IPluginFactory3.
v3_plugin_factory_cpp* vtableOf(void* factory)
{
    return *static_cast<v3_plugin_factory_cpp**>(factory);
}

} // namespace

TEST(Vst3Windows, ExportsAndFactoryDescribeOneClass)
{
    const std::string path = wintest::nativePath(KESTRILON_VST3_MODULE);
    HMODULE dll = LoadLibraryA(path.c_str());
    ASSERT_NE(dll, nullptr) << path << " error " << GetLastError();

    const auto initDll = reinterpret_cast<EntryFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "InitDll")));
    const auto exitDll = reinterpret_cast<EntryFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "ExitDll")));
    const auto getFactory =
        reinterpret_cast<FactoryFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "GetPluginFactory")));
    ASSERT_NE(initDll, nullptr);
    ASSERT_NE(exitDll, nullptr);
    ASSERT_NE(getFactory, nullptr);

    // InitDll makes the metadata instance (its worker thread included) that the factory reads.
    ASSERT_TRUE(initDll());
    void* factory = const_cast<void*>(getFactory());
    ASSERT_NE(factory, nullptr);
    v3_plugin_factory_cpp* vtable = vtableOf(factory);

    v3_factory_info info;
    std::memset(&info, 0xff, sizeof info);
    ASSERT_EQ(vtable->v1.get_factory_info(factory, &info), V3_OK);
    EXPECT_STREQ(info.vendor, "Quenmar");

    ASSERT_EQ(vtable->v1.num_classes(factory), 1);
    v3_class_info cls;
    std::memset(&cls, 0xff, sizeof cls);
    ASSERT_EQ(vtable->v1.get_class_info(factory, 0, &cls), V3_OK);
    EXPECT_STREQ(cls.name, "Quenmar Kestrilon");
    EXPECT_STREQ(cls.category, "Audio Module Class");

    void* factory2 = nullptr;
    ASSERT_EQ(vtable->query_interface(factory, v3_plugin_factory_2_iid, &factory2), V3_OK);
    ASSERT_EQ(factory2, factory);
    v3_class_info_2 cls2;
    std::memset(&cls2, 0xff, sizeof cls2);
    ASSERT_EQ(vtable->v2.get_class_info_2(factory, 0, &cls2), V3_OK);
    EXPECT_STREQ(cls2.name, "Quenmar Kestrilon");
    EXPECT_STREQ(cls2.vendor, "Quenmar");
    EXPECT_STREQ(cls2.sub_categories, "Fx|Tools");
    EXPECT_STREQ(cls2.version, "0.1.2");
    EXPECT_EQ(std::memcmp(cls2.class_id, cls.class_id, sizeof cls.class_id), 0);

    // Two references now; the last release frees the factory.
    EXPECT_EQ(vtable->unref(factory), 1u);
    EXPECT_EQ(vtable->unref(factory), 0u);

    EXPECT_TRUE(exitDll());
    EXPECT_TRUE(FreeLibrary(dll));
}
