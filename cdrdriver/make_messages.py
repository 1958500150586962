#!/usr/bin/env python3
"""Generates the driver's compiled-in string table (messages_table.cpp), the same
table as a Windows string-table resource (tarrow_strings.rc, linked into the
Windows DLL in place of messages_table.cpp) and the UTF-8 copy the tests check
them against (tests/message_texts_utf8.h).

Japanese texts are stored in code page 932, converted by `iconv -f UTF-8 -t
CP932`; English texts sit under the same id plus 10000. Texts of several lines
are stored with their lines joined by CR LF. Run from this folder:
    python3 make_messages.py
"""
import os
import subprocess

# (id, Japanese lines, English lines)
MESSAGES = [
    (5000, ['SCSI I/Oｴﾗｰが発生しました。'], ['The drive has reported an error.']),
    (5001, ['ｾﾚｸｼｮﾝでﾀｲﾑｱｳﾄが発生しました。'], ['A time-out in selection has occurred.']),
    (5002, ['送受信ﾃﾞｰﾀが異常です。'], ['Bad condition in performing the data transfer.']),
    (5003, ['予期しないﾊﾞｽﾌﾘｰが発生しました。'], ['Unexpected bus free occurred.']),
    (5004, ['ﾌｪｰｽﾞｼｰｹﾝｽでｴﾗｰが発生しました。'], ['Target bus phase sequence failure occurred.']),
    (5005, ['ﾀｲﾑｱｳﾄが発生しました。'], ['A time-out occurred while SRB was waiting to be processed..']),
    (5006, ['ﾀｲﾑｱｳﾄが発生しました。'], ['The adapter timed out while processing SRB.']),
    (5007, ['ﾒｯｾｰｼﾞが拒絶されました。'], ['The adapter received message reject status while processing SRB.']),
    (5008, ['ﾊﾞｽﾘｾｯﾄが発生しました。'], ['A bus reset was detected.']),
    (5009, ['ﾊﾟﾘﾃｨｴﾗｰが発生しました。'], ['A parity error was detected.']),
    (5010, ['ﾘｸｴｽﾄｾﾝｽに失敗しました。'], ['The adapter failed in issuing REQUEST SENSE.']),
    (5011, ['予期しないSCSI I/Oｴﾗｰです。'], ['An unexpected SCSI I/O error occurred.']),
    (6700, ['SCSIのｴﾗｰが発生しました。'], ['A SCSI error occurred.']),
    (6701, ['ｴﾗｰは回復処理されました。'], ['The error was recovered.']),
    (6702, ['ﾄﾞﾗｲﾌﾞが使用可能な状態ではありません。'], ['The drive is not ready.']),
    (6703, ['ﾄﾞﾗｲﾌﾞにﾒﾃﾞｨｱがｾｯﾄされていません。'], ['There is no disc in the drive.']),
    (6704, ['ﾄﾞﾗｲﾌﾞからﾒﾃﾞｨｱを排出中です。'], ['Ejecting disc...']),
    (6705, ['ﾒﾃﾞｨｱに異常が見られます。'], ['Disc error.']),
    (6706, ['ﾊｰﾄﾞｳｪｱｴﾗｰが発生しました。'], ['Hardware error.']),
    (6707, ['ﾊｰﾄﾞｳｪｱ：ｻｰﾎﾞ制御のｴﾗｰが発生しました。'], ['Hardware Error: servo control error.']),
    (6708, ['間違ったSCSIｺﾏﾝﾄﾞﾘｸｴｽﾄが発行されました。'], ['An illegal request has been reported by SCSI command.']),
    (6709, ['ﾃﾞｰﾀの転送ｽﾋﾟｰﾄﾞが足りません。'], ['Data transfer speed is too low.']),
    (6710, ['ﾕﾆｯﾄｱﾃﾝｼｮﾝ状態です。'], ['Unit attention status.']),
    (6711, ['SCSIｺﾏﾝﾄﾞは強制終了しました。'], ['SCSI command has been terminated.']),
    (6712, ['予期しないSCSIｴﾗｰです。'], ['An unexpected SCSI error occurred.']),
    (6713, ['SCSI装置にｺﾏﾝﾄﾞが拒否されました。'], ['The command has been rejected by a SCSI drive.']),
    (6714, ['予期しないﾒｯｾｰｼﾞﾌｪｰｽﾞｴﾗｰです。'], ['An unexpected message phase error occurred.']),
    (6715, ['SCSI装置に異常が発生しましたが詳細情報の取得に失敗しました。'], ['A drive error occurred. the detail of information could not be obtained.']),
    (6716, ['SCSI装置がBUSY状態です。'], ['The SCSI drive is busy.']),
    (6717, ['ｺﾏﾝﾄﾞ終了状態です。'], ['The command was terminated.']),
    (6718, ['予期しないｽﾃｰﾀｽです。'], ['Unexpected status.']),
    (6801, ['ﾄﾞﾗｲﾌﾞにﾒﾃﾞｨｱをｾｯﾄしてください。'], ['Please insert a disc into the drive.']),
    (6803, ['しばらく時間をおいてから再試行してください。'], ['Please try again in a moment..']),
    (5050, ['1.ﾒﾃﾞｨｱを交換してみる。', '2.SCSIｹｰﾌﾞﾙ・ﾀｰﾐﾈｰﾀｰ・SCSI IDのﾁｪｯｸをおこなう。', '3.ﾊﾟｿｺﾝ・ﾄﾞﾗｲﾌﾞを再起動する。', 'これらを行なっても改善されない場合には、ﾕｰｻﾞｰｻﾎﾟｰﾄにご連絡ください。'], ['Please check the SCSI connection:', '1. Check the SCSI cable, terminator and ID', '2. Insert another disc', '3. Restart the computer/drive.']),
    (6802, ['この問題を回避するには、', '1.高速なﾊｰﾄﾞﾃﾞｨｽｸ・SCSIﾎﾞｰﾄﾞ・ﾊﾟｿｺﾝを使用する。', '2.ﾊｰﾄﾞﾃﾞｨｽｸのﾌﾗｸﾞﾒﾝﾃｰｼｮﾝをなくす。', '3.ｵﾝｻﾞﾌﾗｲを選択しない。'], ['To avoid this problem:', '1. Use a high speed CPU/HD or use a high speed host with a fast SCSI I/O ', '2. Defragment the HD', '3. Do not select On-The-Fly.']),
    (6804, ['1.ﾒﾃﾞｨｱを交換してみる。', '2.SCSIｹｰﾌﾞﾙ・ﾀｰﾐﾈｰﾀｰ・SCSI IDのﾁｪｯｸをおこなう。', '3.ﾊﾟｿｺﾝ・ﾄﾞﾗｲﾌﾞを再起動する。', 'これらを行なっても改善されない場合には、ﾕｰｻﾞｰｻﾎﾟｰﾄにご連絡ください。'], ['Please check the SCSI connection:', '1. Check the SCSI cable, terminator and ID', '2. Insert another disc', '3. Restart the computer/drive.']),
]

# The drive table that hosts read (the driver itself reads none of it).
DRIVE_TABLE = [
    (1, "TALEK95V2"), (9, "2"),
    (10, "SONY"), (11, "CD-R   CDU948S"), (12, "35"), (13, "11"), (14, "15"),
    (20, "SONY"), (21, "CD-R   CDU924S"), (22, "11"), (23, "3"), (24, "15"),
    (30, "SONY"), (31, "CD-R   CDU920S"), (32, "3"), (33, "3"), (34, "15"),
]

ENGLISH_OFFSET = 10000


def cp932(text):
    return subprocess.run(["iconv", "-f", "UTF-8", "-t", "CP932"], input=text.encode("utf-8"),
                          stdout=subprocess.PIPE, check=True).stdout


def c_literal(data):
    out = []
    for b in data:
        if 0x20 <= b < 0x7F and b not in (0x22, 0x5C, 0x3F):
            out.append(chr(b))
        else:
            out.append("\\x%02X\"\"" % b)
    return '"' + "".join(out) + '"'


def rc_literal(data):
    """A wide resource string holding the code page 932 bytes as UTF-16, every
    character that is not plain ASCII written as a 4-digit escape."""
    out = []
    for ch in data.decode("cp932"):
        if 0x20 <= ord(ch) < 0x7F and ch not in '"\\':
            out.append(ch)
        else:
            out.append("\\x%04X" % ord(ch))
    return 'L"' + "".join(out) + '"'


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    entries = []
    for ident, text in DRIVE_TABLE:
        entries.append((ident, text.encode("ascii")))
        entries.append((ident + ENGLISH_OFFSET, text.encode("ascii")))
    for ident, ja, en in MESSAGES:
        entries.append((ident, cp932("\r\n".join(ja))))
        entries.append((ident + ENGLISH_OFFSET, "\r\n".join(en).encode("ascii")))
    entries.sort()
    with open(os.path.join(here, "messages_table.cpp"), "w", encoding="ascii", newline="\n") as f:
        f.write("// Generated by make_messages.py: the driver's own string table.\n")
        f.write("// clang-format off\n")
        f.write("// Japanese texts in code page 932 under their ids, English under id + 10000.\n")
        f.write('#include "cdrdriver/messages.h"\n\nnamespace tarrow {\n\n')
        f.write("const platform::StringEntry kDriverStrings[] = {\n")
        for ident, data in entries:
            f.write("    {%d, %s},\n" % (ident, c_literal(data)))
        f.write("};\n\nconst unsigned kDriverStringCount = sizeof kDriverStrings / sizeof kDriverStrings[0];\n\n")
        f.write("}  // namespace tarrow\n")
    with open(os.path.join(here, "tarrow_strings.rc"), "w", encoding="ascii", newline="\n") as f:
        f.write("// Generated by make_messages.py: the driver's string table as a resource.\n")
        f.write("// Japanese texts under their ids, English under id + 10000.\n")
        f.write("STRINGTABLE\nLANGUAGE 0, 0\nBEGIN\n")
        for ident, data in entries:
            f.write("  %d, %s\n" % (ident, rc_literal(data)))
        f.write("END\n")
    with open(os.path.join(here, "tests", "message_texts_utf8.h"), "w", encoding="utf-8",
              newline="\n") as f:
        f.write("// Generated by make_messages.py: the message texts in UTF-8, lines joined by CR LF.\n")
        f.write("#pragma once\n\nstruct MessageTextUtf8 {\n    unsigned id;\n    const char* japanese;\n")
        f.write("    const char* english;\n};\n\nconst MessageTextUtf8 kMessageTextsUtf8[] = {\n")
        for ident, ja, en in MESSAGES:
            def lit(lines):
                return '"' + "\\r\\n".join(l.replace("\\", "\\\\").replace('"', '\\"') for l in lines) + '"'
            f.write("    {%d, %s, %s},\n" % (ident, lit(ja), lit(en)))
        f.write("};\n")


if __name__ == "__main__":
    main()
