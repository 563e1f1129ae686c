// The built Linux VST3 module through its exports and the plug-in factory's vtable, as a VST3 host calls them.
#include "travesty/base.h"
#include "travesty/component.h"
#include "travesty/factory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

namespace {

using ModuleEntryFn = bool (*)(void*);
using ModuleExitFn = bool (*)();
using FactoryFn = void* (*)();

// A factory object is a pointer to its vtable: IUnknown's three slots, then IPluginFactory 1 to 3.
v3_plugin_factory_cpp* vtableOf(void* factory)
{
    return *static_cast<v3_plugin_factory_cpp**>(factory);
}

} // namespace

TEST(Vst3Module, FactoryDescribesOneClassAndMakesIt)
{
    void* module = dlopen(KESTRILON_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto entry = reinterpret_cast<ModuleEntryFn>(dlsym(module, "ModuleEntry"));
    const auto exit = reinterpret_cast<ModuleExitFn>(dlsym(module, "ModuleExit"));
    const auto getFactory = reinterpret_cast<FactoryFn>(dlsym(module, "GetPluginFactory"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(exit, nullptr);
    ASSERT_NE(getFactory, nullptr);
    ASSERT_TRUE(entry(module));

    void* factory = getFactory();
    ASSERT_NE(factory, nullptr);
    v3_plugin_factory_cpp* vtable = vtableOf(factory);

    v3_factory_info info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(vtable->v1.get_factory_info(factory, &info), V3_OK);
    EXPECT_STREQ(info.vendor, "Quenmar");

    ASSERT_EQ(vtable->v1.num_classes(factory), 1);
    v3_class_info_2 cls;
    std::memset(&cls, 0, sizeof cls);
    ASSERT_EQ(vtable->v2.get_class_info_2(factory, 0, &cls), V3_OK);
    EXPECT_STREQ(cls.name, "Quenmar Kestrilon");
    EXPECT_STREQ(cls.category, "Audio Module Class");
    EXPECT_STREQ(cls.vendor, "Quenmar");
    EXPECT_STREQ(cls.sub_categories, "Fx|Tools");
    EXPECT_STREQ(cls.version, "0.1.2");

    // A component is a full processor, worker thread included; it must come and go cleanly.
    for (int i = 0; i < 5; ++i) {
        void* component = nullptr;
        ASSERT_EQ(vtable->v1.create_instance(factory, cls.class_id, v3_component_iid, &component), V3_OK);
        ASSERT_NE(component, nullptr);
        v3_funknown* unknown = *static_cast<v3_funknown**>(component);
        EXPECT_EQ(unknown->unref(component), 0u);
    }

    vtable->unref(factory);
    EXPECT_TRUE(exit());
    dlclose(module);
}
