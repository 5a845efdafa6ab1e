; The string functions as a program sees them: $ASCII, $CHAR, $EXTRACT, $FIND,
; $LENGTH, $PIECE, $TRANSLATE, $REPLACE, $REVERSE, and SET $PIECE / SET $EXTRACT
; on locals, globals, undefined and naked targets.
S S="a^b^c",N=-12.5 W $A(S),"|",$A(S,2),"|",$A(""),"|",$A(65),"|",$A(N,1),"|",$A(S,0),!
W $C(65,-1,256,66),"|",$C(-1,300),"|",$L($C(0,255)),!
S C=72,C(1)=105,^C(1)=33,^C(2)=63 W $C(C,C(1),^C(1)),$C(^(2)),!
W $C(C,UNDEF)
W $C(^C(3))
W $E(S),"|",$E(S,3),"|",$E(S,0,3),"|",$E(S,4,99),"|",$E(S,0),"|",$E(S,6),"|",$E(S,3,2),"|",$E(S,-1E20,1E20),"|",$E(N,2,3),!
W $F(S,"^"),"|",$F(S,"^",3),"|",$F(S,"^",5),"|",$F(S,""),"|",$F("","",1),"|",$F("abc","",7),"|",$F(S,"x"),"|",$F(S,"b",-1E20),!
W $L(S),"|",$L(N),"|",$L(1.50),"|",$L(S,"^"),"|",$L("aaaa","aa"),"|",$L("",","),"|",$L(S,""),"|",$L("ab","abc"),!
W $P(S,"^"),"|",$P(S,"^",2),"|",$P(S,"^",2,9),"|",$P(S,"^",0),"|",$P(S,"^",0,1),"|",$P(S,"^",4),"|",$P(S,"^",-1E20,1E20),"|",$P("a::b::c","::",2),"|",$P(N,".",2),!
W $TR("hello","lo","L"),"|",$TR("hello","l"),"|",$TR(N,"-."),"|",$RE(S),"|",$RE(N),"|",$RE(""),!
W $REPLACE("xab","abc","Q"),"|",$REPLACE("aAa","a","b",1,-1,1),"|",$REPLACE("abc","c","x",3),"|",$REPLACE("abc","c","x",4),"|",$REPLACE("aaab","aab","X"),"|",$REPLACE("a.b.c",".","",1,1),"|",$REPLACE("A.B",".","-",1,-1,0),!
; SET $PIECE and SET $EXTRACT on locals.
K X S $P(X,",",2)=5 W X,"|" S X="a" S $P(X,"^",4)="d" W X,"|" S X="a^b^" S $P(X,"^",2)="X" W X,"|" S X="a,b,c,d" S $P(X,",",2,3)="Q" W X,!
K X S $P(X,",",0)=5 W $D(X),"|" S $E(X,0)="q" W $D(X),"|" S $P(X,",",3,2)=1 W $D(X),"|" S $E(X,5,3)=1 W $D(X),!
S X="ab" S $E(X,5)="z" W X,"|" S X="abc" S $E(X)="Z" W X,"|" S $E(X,2,99)="T" W X,"|" K Y S $E(Y,3)="c" W Y,"|" S X="abcdef" S $E(X,2,3)="" W X,!
S X(1,2)="x.y.z" S $P(X(1,2),".",2)="Y",$E(X(1,2),1)="X" W X(1,2),"|" S ($P(A,"/",2),$E(B,2))="v" W A,"|",B,!
S D="-",X="1-2-3" S $P(X,D,N+14)=9 W X,"|" S X=12.5 S $E(X,3)="" W X,"|" S X=100 S $P(X,0,2)="x" W X,!
; Globals, undefined globals and naked references.
K ^S S ^S(1)="a,b" S $P(^S(1),",",3)="c" W ^S(1),"|" S $P(^(1),",",1)="A" W ^S(1),"|",$R,!
S $P(^S(2),",",2)=1 W ^S(2),"|",$R,"|" S $E(^(3),2)="e" W $ZQUOTE(^S(3)),"|",$R,"|" S $P(^S(4),",",0)=1 W $D(^S(4)),!
S ^S(5)="p q r" S $P(^(5)," ",2)=$P(^S(5)," ",3) W ^S(5),"|",$E(^S(5),1,2),"|",$L(^S(5)," "),!
; Results over 32,767 bytes are refused and the variable keeps its value.
S X="abc" S $E(X,2147483647)="z"
W X,!
S $P(X,",",1E20)=1
S $E(X,32767)="yz"
S Y=$J("",20000),X=Y S $P(X,"!",2)=Y
W $L(X),!
S Y=$J("",16000) W $L($REPLACE("aa","a",Y)),"|",$L($E(Y_Y,1,1E20)),"|",$L($P(Y_"^"_Y,"^",1,2)),!
W $L($REPLACE("aaa","a",Y))
W "done",!
