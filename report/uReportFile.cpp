/*
 * Writes a report model as velmar-report XML and parses it back. The writer emits datasets, print
 * and preview options, each page with its font, objects and optional band, and then the script as
 * CDATA; numbers go through Num, so files do not depend on locale. The reader is a strict pull
 * parser: TXmlReader walks elements with NextChild and rejects DTDs, entity references, stray
 * text, unknown elements, out-of-range numbers and duplicate object names. Every failure is
 * reported through Fail with file, line and column. Element and attribute names must match on both
 * sides, so renaming one means renaming the other.
 */
#include "report/uReportFile.h"

#include <QBuffer>
#include <QImageReader>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>

namespace velmar::report {

namespace {

// ---- writing ----

QString Num(double v) {
    // Two decimals, the C locale's ".", trailing zeros dropped: 58.06, 1, -0.97.
    double rounded = std::round(v * 100.0) / 100.0;
    if (rounded == 0) rounded = 0; // no "-0"
    QString s = QString::number(rounded, 'f', 2);
    // "1.00" loses its zeros to "1.", and the dot goes next, giving "1"; "58.10" becomes "58.1".
    while (s.endsWith(u'0'))
        s.chop(1);
    if (s.endsWith(u'.')) s.chop(1);
    return s;
}

QString Bool(bool v) {
    return v ? "1" : "0";
}

QString Color(const QColor& c) {
    // Opaque colours are written as #rrggbb and translucent ones as #aarrggbb, both forms
    // ColorAttr reads back with QColor::fromString.
    return c.alpha() == 255 ? c.name(QColor::HexRgb) : c.name(QColor::HexArgb);
}

// Any value other than Left or Center is written as "right"; the reader maps unknown text back to
// Left.
QString HAlignName(THAlign a) {
    return a == THAlign::Left ? "left" : a == THAlign::Center ? "center" : "right";
}
QString VAlignName(TVAlign a) {
    return a == TVAlign::Top ? "top" : a == TVAlign::Center ? "center" : "bottom";
}

void WriteFont(QXmlStreamWriter& w, const TFontStyle& f) {
    w.writeStartElement("font");
    w.writeAttribute("name", f.Name);
    w.writeAttribute("size", Num(f.SizePx));
    w.writeAttribute("bold", Bool(f.Bold));
    w.writeAttribute("italic", Bool(f.Italic));
    w.writeAttribute("color", Color(f.Color));
    w.writeEndElement();
}

// The element name comes from ObjectKindName and must match a kind ReadObject accepts. Shared
// geometry is written first, then kind-specific attributes, then child elements, because an XML
// writer cannot add attributes after a child.
void WriteObject(QXmlStreamWriter& w, const TReportObject& o) {
    w.writeStartElement(ObjectKindName(o.Kind()));
    w.writeAttribute("name", o.Name);
    w.writeAttribute("left", Num(o.Left));
    w.writeAttribute("top", Num(o.Top));
    w.writeAttribute("width", Num(o.Width));
    w.writeAttribute("height", Num(o.Height));
    w.writeAttribute("visible", Bool(o.Visible));
    w.writeAttribute("on-before-print", o.OnBeforePrint);
    switch (o.Kind()) {
    case TObjectKind::Text: {
        const auto& t = static_cast<const TTextObject&>(o);
        w.writeAttribute("h-align", HAlignName(t.HAlign));
        w.writeAttribute("v-align", VAlignName(t.VAlign));
        w.writeAttribute("word-wrap", Bool(t.WordWrap));
        w.writeAttribute("auto-height", Bool(t.AutoHeight));
        w.writeAttribute("auto-width", Bool(t.AutoWidth));
        w.writeAttribute("display-format", t.DisplayFormat);
        w.writeAttribute("decimal-separator", t.DecimalSeparator);
        WriteFont(w, t.Font);
        w.writeTextElement("content", t.Text);
        break;
    }
    case TObjectKind::Picture: {
        const auto& p = static_cast<const TPictureObject&>(o);
        w.writeAttribute("keep-aspect", Bool(p.KeepAspect));
        // PNG bytes are stored as base64 text; ReadPicture decodes them strictly and checks the
        // image again.
        w.writeTextElement("png", QString::fromLatin1(p.Png.toBase64()));
        break;
    }
    case TObjectKind::Barcode: {
        const auto& b = static_cast<const TBarcodeObject&>(o);
        w.writeAttribute("type", BarcodeTypeName(b.Type));
        w.writeAttribute("show-text", Bool(b.ShowText));
        w.writeAttribute("color", Color(b.Color));
        w.writeAttribute("ratio", Num(b.Ratio));
        w.writeAttribute("zoom", Num(b.Zoom));
        // Written as a plain integer; the reader accepts only 0, 90, 180 or 270.
        w.writeAttribute("rotation", QString::number(b.Rotation));
        w.writeAttribute("auto-width", Bool(b.AutoWidth));
        WriteFont(w, b.Font);
        w.writeTextElement("data", b.Data);
        break;
    }
    case TObjectKind::Line: {
        const auto& l = static_cast<const TLineObject&>(o);
        w.writeAttribute("color", Color(l.Color));
        w.writeAttribute("line-width", Num(l.LineWidth));
        break;
    }
    case TObjectKind::Rectangle: {
        const auto& r = static_cast<const TRectObject&>(o);
        w.writeAttribute("frame-color", Color(r.FrameColor));
        w.writeAttribute("frame-width", Num(r.FrameWidth));
        w.writeAttribute("fill-color", Color(r.FillColor));
        break;
    }
    }
    w.writeEndElement();
}

// ---- reading ----

class TXmlReader {
public:
    // The file name is used only in error messages; parsing works on the bytes alone.
    TXmlReader(const QByteArray& bytes, QString fileName) : FXml(bytes), FFile(std::move(fileName)) {}

    // Requires a velmar-report root with a version from 1 to kReportFileVersion, then its children
    // in any order. A repeated options element overwrites the earlier values, while each page
    // element adds a page.
    TReportModel Read() {
        NextStart();
        if (FXml.name() != u"velmar-report") Fail("bir rapor şablonu değil");
        bool ok = false;
        const int version = Attr("version").toInt(&ok);
        if (!ok || version < 1) Fail("geçersiz sürüm");
        if (version > kReportFileVersion) Fail(QString("daha yeni bir sürümün dosyası (%1)").arg(version));
        TReportModel model;
        while (NextChild()) {
            const auto name = FXml.name();
            if (name == u"datasets") {
                while (NextChild()) {
                    Expect("dataset");
                    // Dataset names are collected here, and ReadPage checks bands against them, so
                    // <datasets> must come before any page that has a band.
                    model.DataSets << Attr("name");
                    SkipRest();
                }
            } else if (name == u"print-options") {
                model.PrintOptions.ShowDialog = BoolAttr("show-dialog", true);
                model.PrintOptions.Printer = Attr("printer");
                // For example, copies="0" reads as 1, copies="5000" as 999, and a missing
                // attribute as 1.
                model.PrintOptions.Copies = std::clamp(IntAttr("copies", 1), 1, 999);
                SkipRest();
            } else if (name == u"preview-options") {
                model.PreviewOptions.AllowPrint = BoolAttr("allow-print", true);
                model.PreviewOptions.AllowExport = BoolAttr("allow-export", true);
                model.PreviewOptions.Maximized = BoolAttr("maximized", true);
                model.PreviewOptions.Modal = BoolAttr("modal", true);
                SkipRest();
            } else if (name == u"page") {
                model.Pages.push_back(ReadPage(model));
            } else if (name == u"script") {
                model.Script = FXml.readElementText();
            } else {
                Fail(QString("beklenmeyen öğe <%1>").arg(name));
            }
        }
        // Tokens after the root's end tag are still scanned, so a DTD or malformed tail fails the
        // whole load.
        while (!FXml.atEnd()) {
            FXml.readNext();
            if (FXml.tokenType() == QXmlStreamReader::DTD) Fail("DTD kabul edilmez");
        }
        if (FXml.hasError()) Fail(FXml.errorString());
        return model;
    }

private:
    QXmlStreamReader FXml;
    QString FFile;
    QSet<QString> FNames;

    // Marked noreturn so it can end non-void helpers such as BoolAttr and NextChild without a
    // return value.
    [[noreturn]] void Fail(const QString& what) {
        throw EReportError(QString("Rapor dosyası okunamadı: %1, satır %2, sütun %3: %4")
                               .arg(FFile)
                               .arg(FXml.lineNumber())
                               .arg(FXml.columnNumber())
                               .arg(what));
    }

    // Runs after every readNext, so DTDs, entity references and parser errors fail at the token
    // where they appear.
    void Check() {
        if (FXml.tokenType() == QXmlStreamReader::DTD) Fail("DTD kabul edilmez");
        if (FXml.tokenType() == QXmlStreamReader::EntityReference) Fail("varlık başvurusu kabul edilmez");
        if (FXml.hasError()) Fail(FXml.errorString());
    }

    // Used once for the root; it skips prolog tokens such as the XML declaration and comments.
    void NextStart() {
        while (!FXml.atEnd()) {
            FXml.readNext();
            Check();
            if (FXml.isStartElement()) return;
        }
        Check();
        Fail("boş dosya");
    }

    // Moves to the next child element of the current element; false at its end tag.
    bool NextChild() {
        while (!FXml.atEnd()) {
            FXml.readNext();
            Check();
            if (FXml.isStartElement()) return true;
            if (FXml.isEndElement()) return false;
            // Whitespace between elements is allowed; any other text inside a structural element
            // fails.
            if (FXml.isCharacters() && !FXml.isWhitespace()) Fail("beklenmeyen metin");
        }
        // Reaching the end without the closing tag means the file is cut short; Check runs first
        // so a parser error message takes precedence.
        Check();
        Fail("dosya yarıda bitiyor");
    }

    // For elements that take no children: it consumes the end tag and fails on any child element.
    void SkipRest() {
        if (NextChild()) Fail(QString("beklenmeyen öğe <%1>").arg(FXml.name()));
    }

    void Expect(const QString& name) {
        if (FXml.name() != name) Fail(QString("beklenmeyen öğe <%1>").arg(FXml.name()));
    }

    // A missing attribute yields an empty string, so required choices such as paper and
    // orientation fail in their comparisons.
    QString Attr(const QString& name) { return FXml.attributes().value(name).toString(); }

    // Only the literal "1" or "0" is accepted; "true" fails.
    bool BoolAttr(const QString& name, bool fallback) {
        if (!FXml.attributes().hasAttribute(name)) return fallback;
        const auto v = FXml.attributes().value(name);
        if (v == u"1") return true;
        if (v == u"0") return false;
        Fail(QString("%1 0 ya da 1 olmalı").arg(name));
    }

    int IntAttr(const QString& name, int fallback) {
        if (!FXml.attributes().hasAttribute(name)) return fallback;
        bool ok = false;
        const int v = FXml.attributes().value(name).toInt(&ok);
        if (!ok) Fail(QString("%1 bir tamsayı olmalı").arg(name));
        return v;
    }

    // Rejects non-numbers, NaN, infinities and values beyond ±limit. For a font, size="1500" fails
    // here, while size="-3" passes and is refused by ReadFont.
    double NumAttr(const QString& name, double fallback, double limit = 100000) {
        if (!FXml.attributes().hasAttribute(name)) return fallback;
        bool ok = false;
        const double v = FXml.attributes().value(name).toDouble(&ok);
        if (!ok || !std::isfinite(v) || std::abs(v) > limit) Fail(QString("%1 geçerli bir sayı olmalı").arg(name));
        return v;
    }

    QColor ColorAttr(const QString& name, QColor fallback) {
        if (!FXml.attributes().hasAttribute(name)) return fallback;
        const QColor c = QColor::fromString(FXml.attributes().value(name));
        if (!c.isValid()) Fail(QString("%1 geçerli bir renk olmalı").arg(name));
        return c;
    }

    TFontStyle ReadFont() {
        TFontStyle f;
        f.Name = Attr("name");
        // A font without a size gets 13 pixels.
        f.SizePx = NumAttr("size", 13, 1000);
        if (f.SizePx <= 0) Fail("yazı boyu sıfırdan büyük olmalı");
        f.Bold = BoolAttr("bold", false);
        f.Italic = BoolAttr("italic", false);
        f.Color = ColorAttr("color", Qt::black);
        SkipRest();
        return f;
    }

    TReportPage ReadPage(const TReportModel& model) {
        TReportPage page;
        page.Name = Attr("name");
        const auto paper = Attr("paper");
        if (paper == "a4")
            page.Paper = TPaperKind::A4;
        else if (paper == "custom")
            page.Paper = TPaperKind::Custom;
        else
            Fail("paper a4 ya da custom olmalı");
        // Width and height are read and stored even for A4 paper; only their positivity is
        // checked.
        page.PaperWidth = NumAttr("width", 210, 5000);
        page.PaperHeight = NumAttr("height", 297, 5000);
        if (page.PaperWidth <= 0 || page.PaperHeight <= 0) Fail("kağıt boyutu sıfırdan büyük olmalı");
        const auto orientation = Attr("orientation");
        if (orientation == "portrait")
            page.Orientation = TOrientation::Portrait;
        else if (orientation == "landscape")
            page.Orientation = TOrientation::Landscape;
        else
            Fail("orientation portrait ya da landscape olmalı");
        page.MarginLeft = NumAttr("margin-left", 10, 5000);
        page.MarginTop = NumAttr("margin-top", 10, 5000);
        page.MarginRight = NumAttr("margin-right", 10, 5000);
        page.MarginBottom = NumAttr("margin-bottom", 10, 5000);
        // A font child sets the page font, a band may appear once, and every other child is parsed
        // as a free object.
        while (NextChild()) {
            if (FXml.name() == u"font") {
                page.Font = ReadFont();
            } else if (FXml.name() == u"band") {
                if (page.Band) Fail("bir sayfada en çok bir veri bandı olur");
                TDataBand band;
                band.Top = NumAttr("top", 0);
                band.Height = NumAttr("height", 10);
                if (band.Height <= 0) Fail("bant yüksekliği sıfırdan büyük olmalı");
                band.DataSet = Attr("dataset");
                // The band's dataset must be declared in <datasets>; an empty or unknown name
                // fails.
                if (!model.DataSets.contains(band.DataSet))
                    Fail(QString("bant bilinmeyen veri kümesine bağlı: \"%1\"").arg(band.DataSet));
                // Every band child is parsed as an object, so a <font> directly inside a band
                // fails as an unexpected element.
                while (NextChild())
                    band.Objects.push_back(ReadObject());
                page.Band = std::move(band);
            } else {
                page.Objects.push_back(ReadObject());
            }
        }
        return page;
    }

    std::unique_ptr<TReportObject> ReadObject() {
        // Copied to a QString because later attribute reads move the reader on.
        const auto kind = FXml.name().toString();
        std::unique_ptr<TReportObject> object;
        if (kind == "text") {
            auto t = std::make_unique<TTextObject>();
            const auto h = Attr("h-align");
            // Unknown alignment text falls back to Left and Top silently, whereas an unknown
            // barcode type fails.
            t->HAlign = h == "center" ? THAlign::Center : h == "right" ? THAlign::Right : THAlign::Left;
            const auto v = Attr("v-align");
            t->VAlign = v == "center" ? TVAlign::Center : v == "bottom" ? TVAlign::Bottom : TVAlign::Top;
            t->WordWrap = BoolAttr("word-wrap", true);
            t->AutoHeight = BoolAttr("auto-height", false);
            t->AutoWidth = BoolAttr("auto-width", false);
            t->DisplayFormat = Attr("display-format");
            t->DecimalSeparator = Attr("decimal-separator");
            object = std::move(t);
        } else if (kind == "picture") {
            auto p = std::make_unique<TPictureObject>();
            p->KeepAspect = BoolAttr("keep-aspect", false);
            object = std::move(p);
        } else if (kind == "barcode") {
            auto b = std::make_unique<TBarcodeObject>();
            const auto type = BarcodeTypeFromName(Attr("type"));
            if (!type) Fail(QString("bilinmeyen barkod türü \"%1\"").arg(Attr("type")));
            b->Type = *type;
            b->ShowText = BoolAttr("show-text", true);
            b->Color = ColorAttr("color", Qt::black);
            // Ratio is limited to ±10, and zoom to values above 0 and up to 100.
            b->Ratio = NumAttr("ratio", 2, 10);
            b->Zoom = NumAttr("zoom", 1, 100);
            if (b->Zoom <= 0) Fail("zoom sıfırdan büyük olmalı");
            b->Rotation = IntAttr("rotation", 0);
            // For example, 45 fails the multiple-of-90 test, 360 exceeds 270, and -90 is below 0.
            if (b->Rotation % 90 != 0 || b->Rotation < 0 || b->Rotation > 270)
                Fail("rotation 0, 90, 180 ya da 270 olmalı");
            b->AutoWidth = BoolAttr("auto-width", true);
            object = std::move(b);
        } else if (kind == "line") {
            auto l = std::make_unique<TLineObject>();
            l->Color = ColorAttr("color", Qt::black);
            l->LineWidth = NumAttr("line-width", 0.26, 1000);
            object = std::move(l);
        } else if (kind == "rectangle") {
            auto r = std::make_unique<TRectObject>();
            r->FrameColor = ColorAttr("frame-color", Qt::black);
            r->FrameWidth = NumAttr("frame-width", 0.26, 1000);
            r->FillColor = ColorAttr("fill-color", Qt::transparent);
            object = std::move(r);
        } else {
            Fail(QString("beklenmeyen öğe <%1>").arg(kind));
        }
        // Fail never returns, so object is set whenever this line runs.
        object->Name = Attr("name");
        if (object->Name.isEmpty()) Fail("nesnenin adı yok");
        // FNames lives as long as the reader, so names must be unique across all pages and bands
        // of the file, not just within one page.
        if (FNames.contains(object->Name)) Fail(QString("\"%1\" adı iki kez kullanılmış").arg(object->Name));
        FNames.insert(object->Name);
        // Missing geometry defaults to a 20 × 5 object at 0, 0.
        object->Left = NumAttr("left", 0);
        object->Top = NumAttr("top", 0);
        object->Width = NumAttr("width", 20);
        object->Height = NumAttr("height", 5);
        object->Visible = BoolAttr("visible", true);
        object->OnBeforePrint = Attr("on-before-print");
        while (NextChild())
            ReadObjectChild(*object);
        return object;
    }

    // A child is accepted only for the kind that owns it; a <font> under a picture or a <png>
    // under text fails.
    void ReadObjectChild(TReportObject& object) {
        const auto name = FXml.name();
        if (name == u"font" && object.Kind() == TObjectKind::Text) {
            static_cast<TTextObject&>(object).Font = ReadFont();
        } else if (name == u"font" && object.Kind() == TObjectKind::Barcode) {
            static_cast<TBarcodeObject&>(object).Font = ReadFont();
        } else if (name == u"content" && object.Kind() == TObjectKind::Text) {
            static_cast<TTextObject&>(object).Text = ReadText();
        } else if (name == u"data" && object.Kind() == TObjectKind::Barcode) {
            static_cast<TBarcodeObject&>(object).Data = ReadText();
        } else if (name == u"png" && object.Kind() == TObjectKind::Picture) {
            ReadPicture(static_cast<TPictureObject&>(object));
        } else {
            Fail(QString("beklenmeyen öğe <%1>").arg(name));
        }
    }

    QString ReadText() {
        // A nested element inside the text raises a parser error, which Check turns into a Fail
        // with position.
        const QString text = FXml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        Check();
        return text;
    }

    void ReadPicture(TPictureObject& picture) {
        const QByteArray base64 = ReadText().toLatin1();
        // Any invalid base64 character aborts decoding instead of being skipped.
        auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) Fail("resim base64 değil");
        picture.Png = *decoded;
        // An empty <png> leaves a picture without bytes or image and is not an error.
        if (picture.Png.isEmpty()) return;
        QBuffer buffer(&picture.Png);
        QImageReader reader(&buffer, "png");
        // size() reads only the header, so the pixel limit is checked before the image is decoded.
        const QSize size = reader.size();
        if (!size.isValid()) Fail("resim PNG değil");
        // The product is computed in 64 bits; 50000 × 50000 = 2.5e9 would overflow int.
        if (qint64(size.width()) * size.height() > kMaxPicturePixels)
            Fail(QString("resim çok büyük (%1 × %2)").arg(size.width()).arg(size.height()));
        if (!reader.read(&picture.Image)) Fail("resim okunamadı: " + reader.errorString());
    }
};

} // namespace

QByteArray WriteReportXml(const TReportModel& model) {
    QByteArray bytes;
    QXmlStreamWriter w(&bytes);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    w.writeStartDocument();
    w.writeStartElement("velmar-report");
    // The current format version is always written; the reader refuses files with a higher one.
    w.writeAttribute("version", QString::number(kReportFileVersion));
    w.writeStartElement("datasets");
    for (const auto& name : model.DataSets) {
        w.writeEmptyElement("dataset");
        w.writeAttribute("name", name);
    }
    w.writeEndElement();
    w.writeEmptyElement("print-options");
    w.writeAttribute("show-dialog", Bool(model.PrintOptions.ShowDialog));
    w.writeAttribute("printer", model.PrintOptions.Printer);
    w.writeAttribute("copies", QString::number(model.PrintOptions.Copies));
    w.writeEmptyElement("preview-options");
    w.writeAttribute("allow-print", Bool(model.PreviewOptions.AllowPrint));
    w.writeAttribute("allow-export", Bool(model.PreviewOptions.AllowExport));
    w.writeAttribute("maximized", Bool(model.PreviewOptions.Maximized));
    w.writeAttribute("modal", Bool(model.PreviewOptions.Modal));
    for (const auto& page : model.Pages) {
        w.writeStartElement("page");
        w.writeAttribute("name", page.Name);
        w.writeAttribute("paper", page.Paper == TPaperKind::A4 ? "a4" : "custom");
        w.writeAttribute("width", Num(page.PaperWidth));
        w.writeAttribute("height", Num(page.PaperHeight));
        w.writeAttribute("orientation", page.Orientation == TOrientation::Portrait ? "portrait" : "landscape");
        w.writeAttribute("margin-left", Num(page.MarginLeft));
        w.writeAttribute("margin-top", Num(page.MarginTop));
        w.writeAttribute("margin-right", Num(page.MarginRight));
        w.writeAttribute("margin-bottom", Num(page.MarginBottom));
        WriteFont(w, page.Font);
        for (const auto& o : page.Objects)
            WriteObject(w, *o);
        if (page.Band) {
            w.writeStartElement("band");
            w.writeAttribute("top", Num(page.Band->Top));
            w.writeAttribute("height", Num(page.Band->Height));
            w.writeAttribute("dataset", page.Band->DataSet);
            for (const auto& o : page.Band->Objects)
                WriteObject(w, *o);
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeStartElement("script");
    // CDATA keeps the script's characters, such as < and &, unescaped in the file.
    w.writeCDATA(model.Script);
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return bytes;
}

TReportModel ReadReportXml(const QByteArray& bytes, const QString& fileName) {
    // Repeats the size check of LoadFromFile for bytes that come from elsewhere.
    if (bytes.size() > kMaxReportFileBytes)
        throw EReportError(QString("Rapor dosyası okunamadı: %1: dosya çok büyük").arg(fileName));
    return TXmlReader(bytes, fileName).Read();
}

} // namespace velmar::report
