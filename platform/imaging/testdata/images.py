"""Makes test images with Pillow and writes them to standard output; `probe`
reads one from standard input and prints its size and two pixels."""
import io
import struct
import sys
import zlib

from PIL import Image


def halves(width, height):
    """Red on the left, blue on the right."""
    image = Image.new("RGB", (width, height), (0, 0, 255))
    image.paste((255, 0, 0), (0, 0, width // 2, height))
    return image


def colour(pixel):
    """The name of a pixel near pure red or blue, as lossy encoders leave it."""
    red, green, blue = pixel
    if green < 40 and red > 215 and blue < 40:
        return "red"
    if green < 40 and blue > 215 and red < 40:
        return "blue"
    return "other"


def saved(image, kind, **options):
    out = io.BytesIO()
    image.save(out, kind, **options)
    return out.getvalue()


def phone_photo():
    """Stored sideways, with orientation 6 (turn clockwise), a GPS position,
    a comment and an ICC profile, as a phone writes it."""
    image = halves(400, 200)
    exif = Image.Exif()
    exif[0x0112] = 6
    exif[0x010F] = "Phone maker"
    gps = {1: "N", 2: (55.0, 45.0, 20.0), 3: "E", 4: (37.0, 37.0, 6.0)}
    exif[0x8825] = gps
    from PIL import ImageCms
    icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    return saved(image, "JPEG", exif=exif.tobytes(), icc_profile=icc, comment=b"taken at home")


def declared_huge_png():
    """A valid PNG whose header declares 100,000 x 100,000 pixels, with one
    tiny data chunk: decoding it would need tens of gigabytes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", 100000, 100000, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\0" * 64)) +
            chunk(b"IEND", b""))


def main():
    kind = sys.argv[1]
    if kind == "probe":
        image = Image.open(io.BytesIO(sys.stdin.buffer.read())).convert("RGB")
        width, height = image.size
        top, bottom = image.getpixel((width // 2, 2)), image.getpixel((width // 2, height - 3))
        print(width, height, colour(top), colour(bottom))
        return
    width, height = int(sys.argv[2]), int(sys.argv[3])
    makers = {
        "png": lambda: saved(halves(width, height), "PNG"),
        "jpeg": lambda: saved(halves(width, height), "JPEG"),
        "gif": lambda: saved(halves(width, height).convert("P"), "GIF"),
        "webp": lambda: saved(halves(width, height), "WEBP"),
        "phone": phone_photo,
        "huge-png": declared_huge_png,
    }
    sys.stdout.buffer.write(makers[kind]())


main()
