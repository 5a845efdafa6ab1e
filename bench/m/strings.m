; strings.m: string work in loops of 1,000,000 iterations: concatenation, $PIECE,
; $EXTRACT, $FIND, $LENGTH and SET $PIECE.
S R="alpha^beta^gamma^delta^epsilon^zeta^eta^theta"
S T0=$ZH
S L=0 F I=1:1:1000000 S S="k"_I_"^"_(I#7)_"^v",L=L+$L(S)
S T1=$ZH
S P=0 F I=1:1:1000000 S P=P+$L($P(R,"^",I#8+1))+$L($P(R,"^",2,4))
S T2=$ZH
S E=0 F I=1:1:1000000 S E=E+$A($E(R,I#40+1))+$L($E(R,3,I#20+5))
S T3=$ZH
S F=0 F I=1:1:1000000 S F=F+$F(R,"^",I#30+1)+$F(R,"eta")+$L(R,"^")
S T4=$ZH
S X="",Z=0 F I=1:1:1000000 S $P(X,"^",I#9+1)=I#10 S:I#9=8 Z=Z+$L(X),X=""
S T5=$ZH
W "PHASE concat ",T1-T0,!,"PHASE piece ",T2-T1,!,"PHASE extract ",T3-T2,!
W "PHASE find ",T4-T3,!,"PHASE setpiece ",T5-T4,!,"PHASE total ",T5-T0,!
W "CHECK L=",L," P=",P," E=",E," F=",F," Z=",Z,!
