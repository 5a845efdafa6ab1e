; $LISTBUILD, $LIST, $LISTDATA, $LISTFIND, $LISTSAME, $LISTVALID,
; $LISTTOSTRING and $LISTFROMSTRING. $ZQUOTE shows the bytes of a list;
; B shows them as codes where some lie above 127.
S B="F i=1:1:$L(x) W $A(x,i),"" """
S x=$LB(1,,"a") W $L(x),",",$LL(x),",",$LG(x,2,"d")," ",$ZQUOTE(x),!
S x=$LB(0,255,256,-1,-129) W $ZQUOTE($LB())," ",$LL($LB())," " X B W !
S x=$LB(.1,3.0,-1.5,"12","") X B W $LTS(x,"|"),!
; An undefined variable gives an undefined element; so does an empty argument.
K U S V="v" W $ZQUOTE($LB(U,V,U(1),)),!
K ^LB S ^LB(1)="x" S y=$LB(^LB(1),^(2),^(1)) W $LL(y),$LD(y,2),$LG(y,3),!
; $LIST: one value, or the bytes of a range.
S x=$LB("a","b") W $LI(x,0),$LI(x),$LI(x,-1),$LI(x,2)," [",$LI(x,2,1),"] ",$LI(x,1,5)=x," ",$LI(x,-1,5)," [",$LI("",1,2),"]",!
W $ZQUOTE($LI($LB(1,,3,4),2,3)),!
W $LI(x,3),!
W $LI(x,-2),!
W $LI(x,1,-1),!
W $LI(""),!
W $LI($LB(1,,3),2),!
; $LISTGET and $LISTDATA on a list with a gap.
S y=$LB(1,,3) W $LG(y,2,"d")," [",$LG(y,0),"] [",$LG("",-7),"] ",$LD(y,2),$LD(y,3),$LD(y,4),$LD(y,0),$LD(y),$LD(""),!
W $LD(y,-2),!
; $LISTFIND compares values by collation; an undefined element is never found.
S w=$LB("a",1,"1") W $LF(w,1),$LF(w,1,2),$LF(w,1,-5),$LF(w,1,3),$LF(w,"a"),$LF(w,"1.0"),$LF($LB(,""),""),!
; $LISTSAME and $LISTVALID.
W $LS($LB(1),$LB("1")),$LS($LB(1,),$LB(1,"")),$LS("",""),$LS($LB(1.0),$LB(1)),$LS($LB("a"),$LB("a","b")),!
W $LV(""),$LV("abc"),$LV($LB(1,,"a")),$LV($C(2)),$LV($C(3,1)),$LV($C(1)),!
; $LISTTOSTRING and $LISTFROMSTRING.
W $LTS($LB(1,"a",2.5),"^")," ",$LTS($LB(1,"a",2.5))," [",$LTS(""),"]",!
W $LTS(y),!
S z=$LFS("a,,b") W $LL(z)," [",$LG(z,2),"] ",$LL($LFS("a,b","")),$ZQUOTE($LFS(""))," ",$ZQUOTE($LFS("1;2",";")),!
S s="one::two::::three" W $LTS($LFS(s,"::"),"::")=s," ",$LL($LFS(s,"::")),!
; SET $LIST in all three forms.
S x=$LB("a") S $LI(x,4)="z" W $ZQUOTE(x),!
K x S n=5 S $LI(x)=n W $ZQUOTE(x)," " S x=$LB(1),$LI(x)=n W $ZQUOTE(x)," " S $LI(x,2)=n W $ZQUOTE(x),!
S x=$LB("a","bb"),$LI(x,-1)="c" W $LS(x,$LB("a","c")) S x="",$LI(x,-1)="c" W $LS(x,$LB("c")),!
S x=$LB(1,2,3,4),$LI(x,2,3)=$LB("p") W $LTS(x) S x=$LB(1,2,3,4),$LI(x,2,1)=$LB("p") W " ",$LTS(x),!
S x=$LB("a") S $LI(x,-2)="q"
W $ZQUOTE(x),!
; Limits: 32,767 bytes, and numbers the element cannot hold.
S L=$J("",32762) W $L($LB(L)),!
W $L($LB(L,1)),!
W $LB(1E200),!
W $LB(1E-120),!
W $LTS($LB(L,1),L),!
W "end",!
