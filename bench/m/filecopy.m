; filecopy.m: a 100 MB text file (1,048,576 lines of 98 bytes and CR LF) written through
; the file device, copied line by line with READ and WRITE, and the copy read back.
; The files go in the current folder (the run script's fresh temporary folder), named
; with the job number, and are deleted at CLOSE.
S N=1048576,B=$TR($J("",88)," ","x"),S="|FILE|fcsrc"_$J_".txt",D="|FILE|fcdst"_$J_".txt"
S T0=$ZH
O S:("WN") U S F I=1:1:N W $J(I,10),B,! 
C S S T1=$ZH
O S:("R") O D:("WN") S L=0 F I=1:1:N U S R X U D W X,! S L=L+$L(X)
C S:(/DELETE) C D S T2=$ZH
O D:("R") U D S V=0,K=0 F I=1:1:N R X S V=V+$L(X),K=K+$L($KEY)
U 0
C D:(/DELETE) S T3=$ZH
W "PHASE write ",T1-T0,!,"PHASE copy ",T2-T1,!,"PHASE verify ",T3-T2,!,"PHASE total ",T3-T0,!
W "CHECK lines=",N," copied=",L," read=",V," keys=",K,!
