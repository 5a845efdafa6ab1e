; $ZBIT strings: a header byte (unused bits of the last byte), then the
; bits, least significant first. D writes the bytes of V as decimal codes.
S D="N I,Z S Z=V_$ZWCHAR(0),I=1 W ""["" F  W:$ZWASCII(Z,I+1)<0 ""]"" Q:$ZWASCII(Z,I+1)<0  W:I>1 "" "" W $ZWASCII(Z,I)#256 S I=I+1"
S X=$ZBITSTR(10,1),V=X X D W " ",$ZBITLEN(X)," ",$ZBITCOUNT(X)," " S V=$ZBITSTR(16,0) X D S V=$ZBITSTR(0,1) X D W !
W $ZBITGET(X,10),$ZBITGET(X,11)," " S V=$ZBITNOT($ZBITSTR(10,0)) X D W " ",V=X,!
; Finding: the answer is one past the bit found, so it is the next start.
S Y=$ZBITSET($ZBITSET($ZBITSTR(12,0),3,1),9,1),V=Y X D
S P=1 F  S P=$ZBITFIND(Y,1,P) Q:'P  W " ",P-1
W " ",$ZBITFIND($ZBITSTR(10,0),0)," ",$ZBITFIND($ZBITSTR(10,0),1),!
; Cutting, rotating, joining.
S T=$ZBITSET($ZBITSTR(3,0),1,1),V=$ZBITROT(T,1) X D S V=$ZBITROT(T,-1) X D
S V=$ZBITEXTRACT(Y,3,7) X D W " ",$ZBITEXTRACT(X,1,10)=X," " S V=$ZBITCAT(T,X) X D W !
; And and exclusive or keep the shorter length, or the longer.
S A=$ZBITSTR(16,1),B=$ZBITSET($ZBITSTR(10,0),2,1)
W $ZBITLEN($ZBITAND(A,B))," ",$ZBITLEN($ZBITOR(A,B))," " S V=$ZBITXOR(A,B) X D S V=$ZBITOR(B,$ZBITSTR(4,1)) X D W !
; $ZBOOLEAN over integers and over strings.
W $ZBOOLEAN(12,10,1)," ",$ZB(12,10,7)," ",$ZB(12,10,6)," ",$ZB(12,10,14)," ",$ZB(5,0,28)," ",$ZB(5,0,15),!
W $ZB("A",$ZWCHAR(288),7)," ",$ZB("abc"," ",6)," ",$ZB(5,"A",7)," [",$ZB("xyz","",0),"]",!
; Binary packing, little-endian.
S V=$ZWCHAR(258) X D S V=$ZWCHAR(65536)_$ZWCHAR(-1) X D S V=$ZWCHAR(1,70000,2) X D S V=$ZWCHAR(1.9) X D W !
S V=$ZLCHAR(4294967295) X D W " ",$ZLASCII(V)," " S V=$ZQCHAR(-2) X D W " ",$ZQASCII($ZQCHAR(1,2),9),!
S S="abc" W $ZWASCII(S,2)," ",$ZWASCII(S,3)," ",$ZWASCII(S,0)," ",$ZWASCII(S)," ",$ZLA($ZLC(123456789)),!
; Errors.
W $ZBITGET(X,0)
W $ZBITSET($ZBITSTR(10,0),11,1)
W $ZBITEXTRACT(X,10,2)
W $ZBITROT(X,2)
W $ZBITLEN("")
W $ZBITSTR(262129,0)
W $ZBOOLEAN(2.5,1,1)
W "end",!
