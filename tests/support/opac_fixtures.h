#pragma once

// The hand-written OPAC pages under tests/fixtures/opac and the field lines
// their MARC views must give. Pages are UTF-8, as the OPAC sends them; the
// expected lines are written here in UTF-8 and compared as catalogue text.

#include <string>
#include <string_view>

namespace verode::test {

// The page `name` from tests/fixtures/opac, with every "@SERVER@" replaced by
// `server` (the origin of the loopback server that serves it).
std::string ReadOpacFixture(std::string_view name, std::string_view server = "");

inline constexpr std::string_view kBookFieldLinesUtf8 =
    "005  20190523101513.0\r\n"
    "010  |a 978-7-5600-1234-5 |d CNY35.00\r\n"
    "100  |a 20190523d2019    em y0chiy50      ea\r\n"
    "1010 |a chi\r\n"
    "102  |a CN |b 110000\r\n"
    "2001 |a 图书馆编目实务 |A tu shu guan bian mu shi wu |f 张三, 李四主编\r\n"
    "210  |a 北京 |c 外语教学与研究出版社 |d 2019\r\n"
    "215  |a 312页 |c 图 |d 26cm\r\n"
    "2252 |a 图书馆学丛书 第二辑\r\n"
    "330  |a 本书讲解\"著录\"与<标引>的方法，兼及 MARC & RDA。\r\n"
    "6060 |a 图书编目 |x 教材\r\n"
    "690  |a G254.3 |v 5\r\n"
    "701 0|a 张三 |A zhang san |4 主编\r\n"
    "905  |a NLC |d G254.3/12\r\n";

inline constexpr std::string_view kEnglishFieldLinesUtf8 =
    "010  |a 978-0-12-345678-9 |d USD45.00\r\n"
    "1010 |a eng\r\n"
    "2001 |a Cataloguing & classification |e a guide for Café libraries |f Li Si's notes\r\n"
    "210  |a London |c Facet Publishing |d 2020\r\n"
    "300  |a Includes an index © 2020  and a glossary\r\n"
    "7001 |a Li |b Si\r\n";

}  // namespace verode::test
