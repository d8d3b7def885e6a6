#pragma once
// Set-up of the tests that prepare photos and pack cabinets: the imaging side started, the
// cabinet tool taken from the build, generated pictures.

#include "tests/model/ModelFixture.h"

#include "framework/cab/CabinetTool.h"
#include "framework/imaging/Imaging.h"
#include "platform/imaging/Image.h"

namespace zenolo::test {

class MediaFixture : public ModelFixture
{
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        InitializeImaging();
        SetCabinetToolFolder(W(ModelBinDir().string()));
    }
    void TearDown() override
    {
        TerminateImaging();
        ShutdownMediaServers();
        ModelFixture::TearDown();
    }

    // A 24-bit picture with a gradient, saved as PNG; returns its path in system form.
    std::wstring MakePhoto(const std::string &name, int width, int height)
    {
        auto image = Image::Create(width, height, PixelFormat::Bgr24);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image->setPixel(x, y, 0xFF000000u | ((x * 255 / width) << 16) | (y * 255 / height));
        std::wstring path = dir.systemPath() + L"\\" + W(name);
        EXPECT_EQ(QORMediaServer::SaveBitmapFile(image.get(), path), 0);
        return path;
    }

    std::wstring Work() const { return dir.systemPath() + L"\\Client\\Temp"; }
};

} // namespace zenolo::test
