#!/usr/bin/env python3
"""Writes small PDF documents for the PDF tests: three pages (an upright one, one turned by /Rotate 90,
one with a CropBox inside its MediaBox), their resources inherited from the page tree, each with a line
of text and a grey frame near its edges, a Title and Author in its Info and a description in its XMP. --turns gives four pages turned 0, 90, 180 and 270 degrees,
--pages N that many plain pages, --signed a signed signature field. With --damaged the cross-reference table points nowhere (qpdf
can rebuild it); with --broken the file ends before any object is whole (nothing can be rebuilt)."""
import sys


def document(pages_text, signed=False):
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    resources = b"<< /Font << /F1 %d 0 R >> >>" % font
    pages_id = len(objects) + 1
    add(b"")  # the page tree, filled in below
    kids = []
    for index, (text, extra) in enumerate(pages_text):
        content = (b"0.6 g 20 20 m 592 20 l 592 772 l 20 772 l h 4 w 0.6 G S\n"
                   b"BT /F1 14 Tf 72 700 Td (" + text.encode() + b") Tj ET\n")
        stream = add(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /Contents %d 0 R %s >>" % (pages_id, stream, extra)))
    objects[pages_id - 1] = (b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids) +
                             b"] /Count %d /MediaBox [0 0 612 792] /Resources %s >>" % (len(kids), resources))
    forms = b""
    if signed:
        signature = add(b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
                        b"/ByteRange [0 0 0 0] /Contents <00> >>")
        field = add(b"<< /FT /Sig /T (Signature1) /V %d 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] "
                    b"/P %d 0 R >>" % (signature, kids[0]))
        forms = b" /AcroForm << /Fields [%d 0 R] /SigFlags 3 >>" % field
    packet = (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">'
              b'<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" '
              b'xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:description><rdf:Alt><rdf:li xml:lang="x-default">'
              b'Figures &amp; forecasts</rdf:li></rdf:Alt></dc:description></rdf:Description></rdf:RDF>'
              b'</x:xmpmeta><?xpacket end="w"?>')
    metadata = add(b"<< /Type /Metadata /Subtype /XML /Length %d >>\nstream\n" % len(packet) + packet + b"\nendstream")
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R /Metadata %d 0 R%s >>" % (pages_id, metadata, forms))
    info = add(b"<< /Title (Quarterly report) /Author (Ada Lovelace) >>")
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, catalog, info, xref)
    return bytes(out)


def main():
    path = sys.argv[1]
    pages = [("Page one upright", b""), ("Page two turned", b"/Rotate 90"),
             ("Page three cropped", b"/CropBox [100 150 500 750]")]
    if "--turns" in sys.argv:
        pages = [("Page %d turned %d" % (i + 1, turn), b"/Rotate %d /CropBox [36 72 576 720]" % turn)
                 for i, turn in enumerate((0, 90, 180, 270))]
    if "--pages" in sys.argv:
        count = int(sys.argv[sys.argv.index("--pages") + 1])
        pages = [("Page %d of a long report" % (i + 1), b"") for i in range(count)]
    data = document(pages, signed="--signed" in sys.argv)
    if "--damaged" in sys.argv:
        data = data.replace(b"\nstartxref\n", b"\nstartxref\n9").replace(b"0000000009 00000 n", b"0000000001 00000 n")
    if "--broken" in sys.argv:
        data = data[:40]
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
