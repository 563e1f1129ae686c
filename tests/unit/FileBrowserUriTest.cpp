// The chosen file's URI as the desktop portal hands it back, turned into the path it names: every
// escape becomes its byte, and only a local file's URI names a path at all.
#include "FileBrowserUri.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Decoded {
    bool taken;
    std::string path;
};

Decoded decode(const char* uri)
{
    std::unique_ptr<char, decltype(&std::free)> path(d_localPathFromFileUri(uri), &std::free);
    return path ? Decoded{true, path.get()} : Decoded{false, ""};
}

} // namespace

TEST(FileBrowserUri, LocalFileUrisComeBackAsTheBytesTyped)
{
    struct Row {
        const char* uri;
        const char* path;
    };
    const Row rows[] = {
        {"file:///home/ana/beat.mid", "/home/ana/beat.mid"},
        {"file:///home/ana/M%C3%BAsica/a%C3%B1o%3F.wav", "/home/ana/M\xc3\xba"
                                                         "sica/a\xc3\xb1o?.wav"},
        {"file:///home/ana/M%c3%basica/ma%C3%B1ana.mid", "/home/ana/M\xc3\xba"
                                                         "sica/ma\xc3\xb1"
                                                         "ana.mid"},
        {"file:///tmp/%E8%8A%82%E6%8B%8D%20%E3%83%AB%E3%83%BC%E3%83%97.wav",
         "/tmp/\xe8\x8a\x82\xe6\x8b\x8d \xe3\x83\xab"
         "\xe3\x83\xbc\xe3\x83\x97.wav"},
        {"file:///tmp/%F0%9F%A5%81.mid", "/tmp/\xf0\x9f\xa5\x81.mid"},
        {"file:///tmp/con%20espacios%20.mid", "/tmp/con espacios .mid"},
        {"file:///tmp/%23%25%3F%26.mid", "/tmp/#%?&.mid"},
        {"file:///tmp/a&b+c;d=e,f!g$h'i(j)k*l@m:n~o.mid", "/tmp/a&b+c;d=e,f!g$h'i(j)k*l@m:n~o.mid"},
        {"file:///tmp/%2B%3B%26.mid", "/tmp/+;&.mid"},
        {"file:///tmp/%2525.mid", "/tmp/%25.mid"},
        {"file:///tmp/%FF%FE.mid", "/tmp/\xff\xfe.mid"},
        {"file://localhost/tmp/beat.mid", "/tmp/beat.mid"},
        {"file://LocalHost/tmp/beat.mid", "/tmp/beat.mid"},
        {"FILE:///tmp/beat.mid", "/tmp/beat.mid"},
        {"file:///beat", "/beat"},
    };
    for (const Row& row : rows) {
        const Decoded d = decode(row.uri);
        EXPECT_TRUE(d.taken) << row.uri;
        EXPECT_EQ(d.path, row.path) << row.uri;
    }
}

TEST(FileBrowserUri, AnythingButALocalFileNamesNoPath)
{
    const char* const refused[] = {
        // other schemes, or file:// somewhere inside
        "sftp://host/x?file:///etc/passwd",
        "smb://server/share/beat.mid",
        "http://localhost/tmp/beat.mid",
        "x-file:///tmp/beat.mid",
        " file:///tmp/beat.mid",
        "/tmp/beat.mid",
        "",
        // a host part
        "file://otherhost/tmp/beat.mid",
        "file://localhost.example/tmp/beat.mid",
        "file://user@localhost/tmp/beat.mid",
        "file://localhost:22/tmp/beat.mid",
        "file://%6Cocalhost/tmp/beat.mid",
        // no authority, no path, or no file name
        "file:/tmp/beat.mid",
        "file:tmp/beat.mid",
        "file://",
        "file://localhost",
        "file:///",
        "file:///tmp/",
        // a query or a fragment: raw ? and # are not part of a name
        "file:///tmp/beat.mid?x=1",
        "file:///tmp/beat.mid#top",
        // malformed escapes
        "file:///tmp/beat%",
        "file:///tmp/beat%2",
        "file:///tmp/beat%G0.mid",
        "file:///tmp/beat%0G.mid",
        "file:///tmp/beat%%41.mid",
        "file:///tmp/beat%-1.mid",
        // bytes that would change which file is meant
        "file:///tmp/beat%00.mid",
        "file:///tmp/safe%2F..%2F..%2Fetc%2Fpasswd",
        "file:///tmp/a%2fb.mid",
    };
    for (const char* uri : refused) {
        const Decoded d = decode(uri);
        EXPECT_FALSE(d.taken) << "\"" << uri << "\" gave \"" << d.path << "\"";
    }
    EXPECT_EQ(d_localPathFromFileUri(nullptr), nullptr);
}
