; $BIT bit strings: SET $BIT builds them on locals and globals, $BIT,
; $BITCOUNT and $BITFIND read them, $BITLOGIC combines them.
; $$B^BITS shows the bytes in decimal: the count in 4 bytes (negative when
; packed), then the bits, bit 1 the lowest bit of the first byte.
S R="BITS" K ^ROUTINE(R)
S ^ROUTINE(R,1)="BITS ;"
S ^ROUTINE(R,2)="B(S) N I,T S T="""" F I=1:1:$L(S) S T=T_$S(I>1:"" "",1:"""")_$A(S,I)"
S ^ROUTINE(R,3)=" Q ""[""_T_""]"""
S ^ROUTINE(R,4)="ON(V,N) S $BIT(V,N)=1 Q"
S ^ROUTINE(R,5)="NEW N B S $BIT(B,5)=1 Q $BITCOUNT(B)"
S ^ROUTINE(R)=5
W $VIEW("ROU","c",R),!
; The example: bit 10 of an undefined variable.
K B S $BIT(B,10)=1 W $BITCOUNT(B),",",$BIT(B,10)," ",$$B^BITS(B),!
W $BIT(B,11),$BITCOUNT(B,1),$BITCOUNT(B,0)," ",$BIT("",0),$BITCOUNT(""),!
K ^B S $BIT(^B,10)=1 W $BITCOUNT(^B),",",$BIT(^B,10)," ",$$B^BITS(^B)," ",$R,!
; $BITFIND forwards and backwards.
W $BITFIND(B,1),",",$BITFIND(B,1,11),",",$BITFIND(B,1,10,-1),",",$BITFIND(B,1,9,-1),",",$BITFIND(B,0,10,-1),!
W $BITFIND(^B,0),",",$BITFIND(^B,0,10),",",$BITFIND(^B,1,-3),",",$BITFIND(^B,1,500,-1),!
; A long run of zeros is stored packed; SET $BIT on it gives the plain form.
K Z S $BIT(Z,1000)=0 W $$B^BITS(Z)," ",$BITCOUNT(Z,0)," ",$BIT(Z,1000),!
S $BIT(Z,12)=1 W $L(Z)," ",$BITCOUNT(Z,1)," ",$BITFIND(Z,1),!
; $BITLOGIC: ~ & | from left to right, parentheses group.
K A,C S $BIT(A,1)=1,$BIT(A,2)=1,$BIT(A,12)=1,$BIT(C,4)=1,$BIT(C,8)=0
K ^Y S $BIT(^Y,2)=1,$BIT(^Y,3)=1
W $$B^BITS($BITLOGIC(~B))," ",$$B^BITS($BITLOGIC(A&~^Y|C))," ",$$B^BITS($BITLOGIC(A&(~^Y|C))),!
W $$B^BITS($BITLOGIC(~(A|^Y)&C))," ",$$B^BITS($BITLOGIC(A|^Y|C|~C))," ",$BITCOUNT($BITLOGIC(B|^Y),1),!
W $$B^BITS($BITLOGIC(Z|B))," ",$L($BITLOGIC(NONE)),!
; A formal parameter by reference reaches the caller's variable; a NEWed
; one is gone after the call.
K P D ON^BITS(.P,7),ON^BITS(.P,2) W $BITCOUNT(P,1),$BITFIND(P,1),$BITFIND(P,1,3)," "
W $$NEW^BITS," ",$BITCOUNT(B),!
; Errors; a failing SET $BIT leaves the variable as it was.
S X="abc" S $BIT(X,1)=1
W X,!
S $BIT(X,0)=1
W $BIT(5,1)
W $BIT(B,0)
W $BITFIND(B,1,1,2)
W "end",!
