; The pattern-match operator and the $ZPCRE functions.
W "123"?3N,"12"?3N,"ab1"?1.A1N,!
; Repeat counts n, n., .m, n.m and ".": empty values, upper and lower bounds.
W ""?.E,""?1.E,"a"?.E,"abc"?1.3A,"abcd"?1.3A,"ab"?2.A,"a"?2.A,"ab"?.2A,"abc"?.2A,""?0N,!
; String literals match their bytes; doubled quotes stand for one.
W "ab"?1"ab","abab"?2"ab","abb"?2"ab","a.b"?1"a.b","axb"?1"a.b","a""b"?1"a""b","a""b"?1"a""""b",""?1"",!
; Alternation, and backtracking into alternatives and counts.
W "5"?1(1N,1A),"x"?1(1N,1A),"-"?1(1N,1A),"5x"?2(1N,1A),"abc"?1(1"ab",1"a")1"bc","aaab"?.(1"a",1"aa")1"b",!
W "3.14"?.N1"."2N,"3.1"?.N1"."2N,"555-1234"?3N1"-"4N,"5"'?1N,"a"'?1N,!
; Lower-case codes, and a list of codes as one class.
W "aB"?1l1u,"a."?2AP,"a1"?2AP,"a1"?1'N1'A,!
; Every code over all 256 byte values: how many bytes each admits.
F c="A","C","E","L","N","P","U","'A","'C","'L","'N","'P","'U" S n=0 F i=0:1:255 S:$C(i)?@("1"_c) n=n+1 I i=255 W c,"=",n," "
W !
; Indirection of the pattern; what follows a valid pattern is not read.
S p="3N",q="1""a""""b""" W "123"?@p,"12"?@p,"a""b"?@q,"123"'?@p,!
S p="1N,junk" W 5?@p,!
; Numbers are matched in their canonic form.
W 1.50?1N1"."1N,-7?1"-"1N,1E3?4N,!
; Long values: a repeated group costs no stack however often it repeats.
S x="" F i=1:1:16000 S x=x_"ab"
W x?."ab",x?.(1"a",1"b"),x?.(1"ab",1"a",1"b"),(x_"a")?."ab",(x_"a")?."ab"1"a",$J("",32767)?.(1" ",1"  "),!
; Patterns that are refused when they run.
S p="" W 1?@p,!
S p="1'E" W 1?@p,!
S p="40000N" W 1?@p,!
S p="3.1N" W 1?@p,!
; $ZPCREMATCH: a match over the whole subject.
W $ZPCREMATCH("abc","a.c"),$ZPCREMATCH("abc","b"),$ZPCREMATCH("","a*"),$ZPCREMATCH("ABC","abc","i"),$ZPCREMATCH("a"_$C(10)_"b","a.b","S"),!
; A regular expression and an M pattern with the same text are different things.
W "123"?3N,$ZPCREMATCH("3N","3N"),$ZPCREMATCH("123","3N"),"3N"?3N,!
; $ZPCRESEARCH: a $LIST of the matches.
W $LTS($ZPCRESEARCH("a1b22c333","\d+","G"),"|")," ",$LTS($ZPCRESEARCH("a1b22c333","\d+"),"|")," [",$ZPCRESEARCH("abc","\d"),"] ",$LL($ZPCRESEARCH("aaa","^a","G")),!
; $ZPCREREPLACE: the first or every match, and templates.
W $ZPCREREPLACE("aaa","^a","b","G")," ",$ZPCREREPLACE("aaa","a","b")," ",$ZPCREREPLACE("ab","(a)(b)","$2$1","P")," ",$ZPCREREPLACE("ab","(a)b","x${1}","P")," ",$ZPCREREPLACE("ab","(a)(b)","$2$1"),!
; A bad expression raises PCRE with PCRE's own message.
S $ET="W $P($ZE,"" "",1),"" "",$P($ZE,""*"",2),! S $EC="""" Q"
W $ZPCREMATCH("a","("),!
W $ZPCRESEARCH("a","[a"),!
W $ZPCREREPLACE("a","a{2,1}","b"),!
W $ZPCREREPLACE($J("",20000),"\s","xx","G"),!
W "end",!
