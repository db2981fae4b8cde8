"""What real readers make of the blog's documents, for the site tests.

    readers.py atom FILE       the feed as feedparser reads it, with each entry's
                               content as an XML parser reads it, as JSON
    readers.py sitemap FILE    the sitemap's urls as an XML parser reads them, as JSON
    readers.py index FILE      the same for the files of a sitemap index
    readers.py decode CODING FILE
                               the body decoded from gzip or br, on standard output
"""
import json
import sys
import xml.etree.ElementTree as ElementTree

ATOM = "{http://www.w3.org/2005/Atom}"
SITEMAP = "{http://www.sitemaps.org/schemas/sitemap/0.9}"


def atom(path):
    import feedparser

    parsed = feedparser.parse(path)
    root = ElementTree.parse(path).getroot()
    contents = [entry.find(ATOM + "content") for entry in root.findall(ATOM + "entry")]
    feed = parsed.feed
    return {
        "bozo": parsed.bozo,
        "bozo_exception": str(parsed.get("bozo_exception", "")),
        "version": parsed.version,
        "id": feed.get("id"),
        "title": feed.get("title"),
        "updated": feed.get("updated"),
        "author": feed.get("author_detail", {}),
        "links": [{"rel": l.get("rel"), "type": l.get("type"), "href": l.get("href")} for l in feed.get("links", [])],
        "entries": [
            {
                "id": e.get("id"),
                "title": e.get("title"),
                "link": e.get("link"),
                "published": e.get("published"),
                "updated": e.get("updated"),
                "summary": e.get("summary"),
                "tags": [t.get("term") for t in e.get("tags", [])],
                "content_type": c.get("type"),
                "content": c.text or "",
            }
            for e, c in zip(parsed.entries, contents)
        ],
    }


def entries(path, name):
    root = ElementTree.parse(path).getroot()
    return [
        {"loc": entry.findtext(SITEMAP + "loc"), "lastmod": entry.findtext(SITEMAP + "lastmod")}
        for entry in root.findall(SITEMAP + name)
    ]


def sitemap(path):
    return entries(path, "url")


def index(path):
    return entries(path, "sitemap")


def decode(coding, path):
    with open(path, "rb") as f:
        data = f.read()
    if coding == "gzip":
        import gzip

        return gzip.decompress(data)
    import brotli

    return brotli.decompress(data)


if __name__ == "__main__":
    if sys.argv[1] == "decode":
        sys.stdout.buffer.write(decode(sys.argv[2], sys.argv[3]))
    else:
        print(json.dumps({"atom": atom, "sitemap": sitemap, "index": index}[sys.argv[1]](sys.argv[2]), ensure_ascii=False))
