; $ZCONVERT: case, then every encoding out and back. X D W "]" writes the
; bytes of V as decimal codes in brackets.
S D="N I W ""["" F I=1:1:$L(V) W:I>1 "" "" W $A(V,I)"
; Case: strings are mapped, numbers come back unchanged.
W $ZCVT("Hello","U")," ",$ZCONVERT("Hello","l")," ",$ZCVT(5,"U")+1,!
; URL: the space is "+", other bytes outside the plain set are %XX.
W $ZCVT("a b&c","O","URL")," ",$ZCVT("a+b%26c","I","URL")," ",$ZCVT("100%","I","URL")," ",$ZCVT("%4","i","url"),!
; XML: the apostrophe comes back too.
S X=$ZCVT("<'a'&""b"">","O","XML") W X," ",$ZCVT(X,"I","XML")," ",$ZCVT("&amp;lt;","I","XML"),!
; Hexadecimal numbers and strings; an odd first digit stands alone.
W $ZCVT(-1,"O","IHEX")," ",$ZCVT(255,"O","IHEX")," ",$ZCVT("7fffffff","I","IHEX")," ",$ZCVT("abc","O","SHEX")," " S V=$ZCVT("ABC","I","SHEX") X D W "]",!
; Base64: white space skipped, padding may be left out.
W "[",$ZCVT("","O","BASE64"),"] ",$ZCVT("f","O","BASE64")," ",$ZCVT("foobar","O","BASE64")," ",$ZCVT("Zm9v"_$C(13,10)_"YmFy","I","BASE64")," ",$ZCVT("Zm8","I","BASE64"),!
; Binary numbers, little-endian; bytes beyond the width are ignored.
S V=$ZCVT(-1,"O","S8") X D W "] ",$ZCVT(V,"I","S8")," " S V=$ZCVT(0,"O","U4") X D W "] " S V=$ZCVT(255,"O","U1") X D W "]",!
W $ZCVT($C(1,2,3,4,5),"I","U4")," ",$ZCVT($C(255,255,255,255),"I","U4")," ",$ZCVT($ZCVT(-2.5,"O","F8"),"I","F8")," ",$ZCVT($ZCVT(10/4,"O","F4"),"I","F4"),!
; Round trips: every byte through the text modes, numbers through the binary ones.
S S="" F I=0:1:255 S S=S_$C(I)
F M="URL","XML","SHEX","BASE64" W M,":",$ZCVT($ZCVT(S,"O",M),"I",M)=S," "
W !
F M="S1","S2","S4","S8","U1","U2","U4","F4","F8" W M,":",$ZCVT($ZCVT(-100+(M["U"*200),"O",M),"I",M)," "
W !
; Errors.
W $ZCVT(256,"O","U1")
W $ZCVT(-1,"O","U4")
W $ZCVT(1.5,"O","S2")
W $ZCVT(4294967296,"O","U4")
W $ZCVT($C(1,2),"I","S4")
W $ZCVT("FFFFFFFF","I","IHEX")
W $ZCVT("12G","I","SHEX")
W $ZCVT("Zg==Zg==","I","BASE64")
W $ZCVT("Zm9vY","I","BASE64")
W $ZCVT("Zm9v!","I","BASE64")
W $ZCVT("a","O","URLX")
W $ZCVT("a","O",1)
W $ZCVT("a","X")
W $ZCVT("a","O")
W "end",!
